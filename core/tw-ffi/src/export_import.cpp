// Export of a stored result as text, and the two connection importers (a connection URL, the
// text of a tableplus connection list). Only the export touches shared state: it takes its own
// reference to the result under the registry's lock and renders after releasing it.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "boundary.hpp"
#include "registry.hpp"
#include "text_services.hpp"
#include "tw/core/unicode.hpp"
#include "tw/exporter/export.hpp"
#include "tw/exporter/sink.hpp"
#include "tw/foreign_import/tableplus.hpp"
#include "tw/foreign_import/url.hpp"
#include "tw_ffi.h"

namespace tw::ffi {

namespace {

// The format words: trimmed, ASCII lower-cased; every unknown word, the empty one included,
// means markdown.
exporter::ExportFormat parse_export_format(std::string_view word) {
  using exporter::ExportFormat;
  const std::string lower = unicode::ascii_lower(unicode::trim(word));
  if (lower == "csv") return ExportFormat::Csv;
  if (lower == "tsv") return ExportFormat::Tsv;
  if (lower == "json") return ExportFormat::Json;
  if (lower == "jsonl") return ExportFormat::Jsonl;
  if (lower == "sql") return ExportFormat::Sql;
  if (lower == "html") return ExportFormat::Html;
  return ExportFormat::Markdown;
}

// The exporter's bytes straight into the reply. The exporter writes one row at a time, so once
// the first rows are in, their average size times the rows still to come is about what the reply
// will need: reserving it then saves growing a long reply step by step (and copying it each
// time). The guess is capped: past that size the allocator grows a block without copying it.
class ReplySink final : public exporter::ByteSink {
 public:
  ReplySink(ReplyBuffer& reply, std::uint64_t rows) : reply_(reply), rows_(rows) {}
  Result<void> write(std::string_view bytes) override {
    reply_.append(bytes);
    written_ += bytes.size();
    if (++writes_ == kSampleWrites && rows_ > kSampleWrites) {
      const double per_write = static_cast<double>(written_) / kSampleWrites;
      const double guess = per_write * static_cast<double>(rows_ + 2) * 1.05;
      reply_.reserve(static_cast<std::size_t>(std::min(guess, kMaxGuess)));
    }
    return {};
  }

 private:
  static constexpr std::uint64_t kSampleWrites = 1024;
  static constexpr double kMaxGuess = 256.0 * 1024 * 1024;
  ReplyBuffer& reply_;
  std::uint64_t rows_;
  std::uint64_t writes_ = 0;
  std::uint64_t written_ = 0;
};

char* export_result(std::uint64_t handle, const char* format_arg, const char* table_arg,
                    const char* dialect_arg) {
  // Our own reference: a free or an eviction meanwhile leaves the rendering undisturbed.
  auto found = find_result(handle);
  if (!found) return json_err(found.error());
  const exporter::ExportFormat format = parse_export_format(read_text(format_arg));
  const std::string table = read_text(table_arg);  // the exporter trims it
  const sql::SqlDialect dialect = parse_dialect(read_text(dialect_arg));
  ReplyBuffer reply;  // what a failed export wrote goes with it
  ReplySink sink(reply, (*found)->row_count);
  auto exported = exporter::export_result_set(**found, format, table, dialect, sink);
  if (!exported) return json_err(code::kExportFailed, exported.error().message);
  return reply.release();
}

char* import_connection_url(const char* url_arg, const char* name_arg) {
  // The URL may carry a password: its copy is wiped when released.
  const std::optional<SecretBuffer> url = read_secret(url_arg);
  const std::string name = read_text(name_arg);
  std::optional<std::string_view> given_name;
  if (!unicode::is_blank(name)) given_name = name;
  auto config = foreign_import::import_connection_url(url ? url->view() : "", given_name);
  if (!config) return json_err(code::kImportFailed, config.error().message);
  return json_ok([&](json::JsonWriter& w) { config->write_json(w); });
}

char* import_tableplus_plist(const char* xml_arg) {
  // The list may hold the connections' passwords: its copy is wiped when released.
  const std::optional<SecretBuffer> xml = read_secret(xml_arg);
  const std::vector<ConnectionConfig> configs =
      foreign_import::import_tableplus_plist_xml(xml ? xml->view() : "");
  return json_ok([&](json::JsonWriter& w) {
    w.begin_array();
    for (const ConnectionConfig& c : configs) c.write_json(w);
    w.end_array();
  });
}

}  // namespace

}  // namespace tw::ffi

using namespace tw::ffi;

extern "C" {

char* tw_export_result(uint64_t result, const char* format, const char* table_name,
                       const char* dialect) {
  return trap_text([&] { return export_result(result, format, table_name, dialect); });
}

char* tw_import_connection_url_json(const char* url, const char* name) {
  return trap_text([&] { return import_connection_url(url, name); });
}

char* tw_import_tableplus_plist_json(const char* xml) {
  return trap_text([&] { return import_tableplus_plist(xml); });
}

}  // extern "C"
