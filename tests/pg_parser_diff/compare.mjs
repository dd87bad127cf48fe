// The postgres lexer and safe mode against PostgreSQL's own scanner and parser
// (@libpg-query/parser), on the fixed cases of cases.json and on generated scripts:
//  spans: every string, quoted identifier, dollar-quoted string and comment starts and ends
//         where the scanner puts it (scripts the scanner accepts);
//  guard: a script whose parse tree calls, or may call, a guarded function is not rated
//         read_only (scripts the parser accepts). A name is guarded when the guard refuses
//         `SELECT "name"()`, so the comparison follows the guard's list as it grows.
// Only those spans are compared: the two sides may cut other tokens differently.
// Prints a table per family and each divergence, smallest script first, with a reduced script
// that still diverges the same way; exits 1 on any divergence. --show sets how many scripts of
// each family and divergence are printed, --family runs one family alone.
// Usage: node compare.mjs --parser <dir> --probe <program> --cases <file>
//          [--seed N] [--count N] [--show N] [--family name]
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { createInterface } from "node:readline";
import { parseArgs } from "node:util";

import { generate } from "./generate.mjs";

const { values: opt } = parseArgs({
  options: {
    parser: { type: "string" },
    probe: { type: "string" },
    cases: { type: "string" },
    seed: { type: "string", default: "35" },
    count: { type: "string", default: "3000" },
    show: { type: "string", default: "2" },
    family: { type: "string" },
  },
});

const pg = createRequire(path.join(path.resolve(opt.parser), "index.js"))("@libpg-query/parser");
await pg.loadModule();

// ---- the spans ----

// The kind of a quoted form or comment by its first bytes; null for any other token.
function category(text) {
  if (text.startsWith("--") || text.startsWith("/*")) return "comment";
  if (/^\$(?![0-9])/.test(text)) return "dollar";
  if (/^(?:[uU]&)?"/.test(text)) return "identifier";
  if (/^(?:[uU]&|[eEbBxXnN])?'/.test(text)) return "string";
  return null;
}

const slice = (bytes, start, end) => bytes.subarray(start, end).toString();

// The scanner's tokens that matter; U&'', B'', X'' and U&"" come as tokens it does not name.
const SCANNER_TOKENS = new Set(["SCONST", "IDENT", "SQL_COMMENT", "C_COMMENT", "UNKNOWN"]);
function theirSpans(tokens) {
  return tokens.flatMap((t) => {
    const kind = SCANNER_TOKENS.has(t.tokenName) ? category(t.text) : null;
    if (kind === null || (kind === "dollar" && t.tokenName !== "SCONST")) return [];
    return [{ kind, start: t.start, end: t.end }];
  });
}

function ourSpans(tokens, bytes) {
  return tokens.flatMap(([word, start, end]) => {
    const text = slice(bytes, start, end);
    let kind = category(text);
    if (word === "string_literal") kind ??= "string";
    if (word === "comment") kind = "comment";
    if (word === "identifier" && kind !== "identifier") return [];
    // The scanner gives N'...' as the keyword NCHAR and then the literal.
    if (kind === "string" && /^[nN]'/.test(text)) start += 1;
    return [{ kind, start, end }];
  });
}

const key = (s) => `${s.kind} ${s.start} ${s.end}`;

function spanDiff(ours, theirs) {
  const a = new Set(ours.map(key));
  const b = new Set(theirs.map(key));
  const onlyOurs = ours.filter((s) => !b.has(key(s)));
  const onlyTheirs = theirs.filter((s) => !a.has(key(s)));
  return onlyOurs.length || onlyTheirs.length ? { ours: onlyOurs, theirs: onlyTheirs } : null;
}

// ---- the calls ----

// EXPLAIN runs its statement only with ANALYZE, as PostgreSQL reads the option's value.
function analyzes(options = []) {
  return options.some(({ DefElem: d }) => {
    if (d?.defname !== "analyze") return false;
    if (!d.arg) return true;
    if (d.arg.Integer) return d.arg.Integer.ival === 1;
    if (d.arg.String) return ["true", "on"].includes(d.arg.String.sval.toLowerCase());
    return true;
  });
}

// Names the statements call or may call: function call names, the fields of an indirection
// ((x).f is f(x)) and every field of a column reference but the first (a.b.f may be f(a.b)).
// A plain EXPLAIN and a PREPARE run nothing, but the arguments of EXECUTE are evaluated.
function calledNames(tree) {
  const calls = new Map(); // "name where" -> {name, where}
  const add = (name, where) => calls.set(`${name} ${where}`, { name, where });
  const strings = (list = []) => list.filter((n) => n.String).map((n) => n.String.sval);
  const walk = (node, runs) => {
    if (Array.isArray(node)) return node.forEach((n) => walk(n, runs));
    if (node === null || typeof node !== "object") return;
    for (const [type, value] of Object.entries(node)) {
      if (type === "ExplainStmt") {
        walk(value.query, runs && analyzes(value.options));
      } else if (type === "PrepareStmt") {
        walk(value.query, false);
      } else if (type === "ExecuteStmt") {
        walk(value.params, true);
      } else {
        if (runs && type === "FuncCall") add(strings(value.funcname).at(-1), "call");
        if (runs && type === "A_Indirection") {
          strings(value.indirection).forEach((n) => add(n, "indirection"));
        }
        if (runs && type === "ColumnRef") {
          strings(value.fields).slice(1).forEach((n) => add(n, "column_ref"));
        }
        walk(value, runs);
      }
    }
  };
  walk(tree.stmts, true);
  return [...calls.values()];
}

const guardProbe = (name) => `SELECT "${name.replaceAll('"', '""')}"()`;
const guarded = new Map(); // name -> whether the guard refuses a call of it

// ---- one batch ----

// scanSync's tokens, null where the scanner fails. scanSync hands its JSON to JSON.parse with
// some control characters of the token texts (a form feed) left raw, which JSON.parse refuses:
// they are escaped on the way.
function scan(sql) {
  const parseJson = JSON.parse;
  const escape = (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`;
  JSON.parse = (text) => parseJson(text.replace(/[\u0000-\u001f]/g, escape));
  try {
    return pg.scanSync(sql).tokens;
  } catch {
    return null;
  } finally {
    JSON.parse = parseJson;
  }
}

// libpg_query gives comments as tokens of their own, which the server does not: so it does not
// continue a string constant over a comment line ('a' -- c\n'b' is the one constant 'ab' to
// PostgreSQL), and its parser fails where it looks one token ahead and finds a comment (after
// UESCAPE, NOT, NULLS, WITH, ...). Comments are blanked out byte for byte, so that the offsets
// stay: first those in a continuation, and the text is scanned again (the parts after such a
// comment take the rules of the first part); for the parser all the others too, but for a block
// comment between a constant and a quote, which ends the constant.

const isComment = (t) => t?.tokenName === "SQL_COMMENT" || t?.tokenName === "C_COMMENT";
const isStringConstant = (t) => category(t.text) === "string";
const SPACE = new Set([0x20, 0x09, 0x0a, 0x0d, 0x0c]); // PostgreSQL 15's; 16 adds \v

// The script as the server scans it: {text, tokens}, tokens null where the scanner fails.
function serverReading(sql) {
  const bytes = Buffer.from(sql);
  for (let at = bytes.indexOf("--"); at >= 0; at = bytes.indexOf("--", at + 1)) {
    for (const [start, end] of continuationComments(bytes, at) ?? []) bytes.fill(" ", start, end);
  }
  const text = bytes.toString();
  return { text, tokens: scan(text) };
}

// The `--` comment at byte `at` and the comment lines right after it, when they stand between a
// string constant and a quote that continues it; else null. Whether `at` starts a comment after
// a constant is the scanner's answer for the text before it: the text after it may be read
// wrongly until the comment is gone.
function continuationComments(bytes, at) {
  const before = scan(slice(bytes, 0, at))?.at(-1);
  if (!before || !isStringConstant(before)) return null;
  const run = [];
  for (let start = at; ; ) {
    let end = start;
    while (end < bytes.length && bytes[end] !== 0x0a && bytes[end] !== 0x0d) ++end;
    run.push([start, end]);
    let next = end;
    while (SPACE.has(bytes[next])) ++next;
    if (bytes[next] !== 0x2d || bytes[next + 1] !== 0x2d) return bytes[next] === 0x27 ? run : null;
    start = next;
  }
}

// The text of serverReading() for the parser: without comments.
function withoutComments({ text, tokens }) {
  const bytes = Buffer.from(text);
  tokens.forEach((t, i) => {
    if (!isComment(t)) return;
    let before = i - 1;
    while (isComment(tokens[before])) --before;
    let after = i + 1;
    while (isComment(tokens[after])) ++after;
    const endsConstant =
      before >= 0 && isStringConstant(tokens[before]) && tokens[after]?.text.startsWith("'");
    if (!endsConstant) bytes.fill(" ", t.start, t.end);
  });
  return bytes.toString();
}

function parse(sql) {
  try {
    return pg.parseSync(sql);
  } catch {
    return null;
  }
}

// The probe program, one line of scripts in and one line of answers out.
const probe = spawn(opt.probe, [], { stdio: ["pipe", "pipe", "inherit"] });
const answers = createInterface({ input: probe.stdout })[Symbol.asyncIterator]();
async function ask(scripts) {
  probe.stdin.write(JSON.stringify(scripts) + "\n");
  const { value, done } = await answers.next();
  if (done) throw new Error(`${opt.probe} ended without an answer`);
  return JSON.parse(value);
}

// Both checks for many scripts at once.
async function evaluate(scripts) {
  const read = scripts.map((sql) => {
    const server = serverReading(sql);
    const tree = server.tokens && parse(withoutComments(server));
    return { sql, tokens: server.tokens, tree, calls: tree ? calledNames(tree) : [] };
  });
  const names = new Set(read.flatMap((r) => r.calls.map((c) => c.name)));
  const unknown = [...names].filter((n) => !guarded.has(n));
  const out = await ask([...scripts, ...unknown.map(guardProbe)]);
  unknown.forEach((n, i) => guarded.set(n, out[scripts.length + i].safety_class !== "read_only"));
  return read.map((r, i) => {
    const bytes = Buffer.from(r.sql);
    const ours = out[i];
    const spans = r.tokens && spanDiff(ourSpans(ours.tokens, bytes), theirSpans(r.tokens));
    const missed =
      ours.safety_class === "read_only" ? r.calls.filter((c) => guarded.get(c.name)) : [];
    return { ...r, bytes, ours, spans, missed };
  });
}

// What diverged, to group by and to keep while reducing a script: "guard/" where the name of a
// guarded call stands in the parse tree, or "spans/" the kinds of the spans that differ.
function labels(result) {
  const out = [];
  if (result.spans) {
    const { ours, theirs } = result.spans;
    // A string continued over a line break explains whatever follows it.
    const kinds = new Set(theirs.map((s) => (continued(result.bytes, s) ? "continued" : s.kind)));
    if (!theirs.length) ours.forEach((s) => kinds.add(s.kind));
    if (kinds.has("continued")) out.push("spans/continued");
    else for (const kind of [...kinds].sort()) out.push(`spans/${kind}`);
  }
  for (const where of new Set(result.missed.map((c) => c.where))) out.push(`guard/${where}`);
  return out;
}

// Whether the scanner's string span `s` is longer than its first quoted part.
function continued(bytes, s) {
  if (s.kind !== "string") return false;
  const text = slice(bytes, s.start, s.end);
  const open = text.indexOf("'");
  const backslash = /^[eE]'/.test(text);
  for (let i = open + 1; i < text.length; ++i) {
    if (backslash && text[i] === "\\") ++i;
    else if (text[i] === "'" && text[i + 1] === "'") ++i;
    else if (text[i] === "'") return i + 1 < text.length;
  }
  return false;
}

// ---- reducing a script ----

// Shorter scripts: without a run of up to eight scanner tokens, or without one character.
function smaller(result) {
  const { sql, bytes } = result;
  const tokens = result.tokens ?? [];
  const out = new Set();
  tokens.forEach((first, i) => {
    for (const last of tokens.slice(i, i + 8)) {
      out.add(slice(bytes, 0, first.start) + slice(bytes, last.end, bytes.length));
    }
  });
  const chars = [...sql];
  chars.forEach((_, i) => out.add(chars.slice(0, i).join("") + chars.slice(i + 1).join("")));
  return [...out].filter((s) => s.length < sql.length);
}

// The shortest script found by removing pieces that still diverges with `label`; each round
// takes the shortest that does, so there are fewer rounds than bytes.
async function reduce(result, label) {
  let best = result;
  for (;;) {
    const next = (await evaluate(smaller(best)))
      .filter((r) => labels(r).includes(label))
      .sort((a, b) => a.bytes.length - b.bytes.length)[0];
    if (!next) return best;
    best = next;
  }
}

// ---- report ----

const show = (s) => JSON.stringify(s);
const describe = (spans, bytes) =>
  spans.length === 0
    ? "(none)"
    : spans.map((s) => `${s.kind} ${s.start}..${s.end} ${show(slice(bytes, s.start, s.end))}`)
        .join("\n           ");

function detail(result) {
  const lines = [`  script:  ${show(result.sql)}`];
  if (result.spans) {
    lines.push(`  ours:    ${describe(result.spans.ours, result.bytes)}`);
    lines.push(`  theirs:  ${describe(result.spans.theirs, result.bytes)}`);
  }
  if (result.missed.length) {
    const calls = result.missed.map((c) => `${c.name} (${c.where})`).join(", ");
    lines.push(`  calls:   ${calls}, guarded, in PostgreSQL's parse tree`);
    lines.push(`  ours:    read_only ${show(result.ours.reason)}`);
  }
  return lines.join("\n");
}

// ---- main ----

const cases = JSON.parse(readFileSync(opt.cases, "utf8")).map((c, i) => ({
  ...c,
  origin: `fixed case ${i + 1}`,
}));
const generated = generate(Number(opt.seed), Number(opt.count)).map((g, i) => ({
  ...g,
  origin: `generated #${i + 1}`,
}));
const all = [...cases, ...generated].filter((s) => !opt.family || s.family === opt.family);
const results = (await evaluate(all.map((s) => s.sql))).map((r, i) => ({ ...r, ...all[i] }));

// A fixed case must say whether the parser takes it, so that none silently stops counting.
let broken = 0;
for (const r of results.filter((r) => r.origin.startsWith("fixed"))) {
  if (!r.tokens || Boolean(r.tree) !== (r.parses ?? true)) {
    console.log(`${r.origin} is wrong: the scanner ${r.tokens ? "accepts" : "rejects"} it, ` +
      `the parser ${r.tree ? "accepts" : "rejects"} it: ${show(r.sql)}`);
    ++broken;
  }
}

console.log(`pg_parser_diff: seed ${opt.seed}, ${generated.length} generated scripts, ` +
  `${cases.length} fixed cases; scripts per family, and how many diverge`);
const rows = [["family", "scripts", "scanned", "parsed", "spans", "guard"]];
for (const f of new Set(results.map((r) => r.family))) {
  const of = results.filter((r) => r.family === f);
  const count = (p) => String(of.filter(p).length);
  rows.push([f, String(of.length), count((r) => r.tokens), count((r) => r.tree),
    count((r) => r.spans), count((r) => r.missed.length)]);
}
for (const row of rows) console.log(row.map((c, i) => (i ? c.padStart(8) : c.padEnd(14))).join(""));

// Divergences by family and by what diverged, smallest script first, each group's smallest
// script reduced.
const groups = new Map();
for (const r of results) {
  for (const label of labels(r)) {
    const k = `${r.family} ${label}`;
    groups.set(k, [...(groups.get(k) ?? []), r]);
  }
}
const reproducers = [];
for (const [k, list] of [...groups].sort()) {
  list.sort((a, b) => a.bytes.length - b.bytes.length);
  const [family, label] = k.split(" ");
  console.log(`\n== ${family}: ${label} diverges in ${list.length} script(s)`);
  for (const r of list.slice(0, Number(opt.show))) {
    console.log(`-- ${r.origin} (${r.bytes.length} bytes)\n${detail(r)}`);
  }
  const reduced = await reduce(list[0], label);
  if (reduced !== list[0]) console.log(`-- reduced from ${list[0].origin}\n${detail(reduced)}`);
  reproducers.push(`${label.padEnd(20)} ${family.padEnd(14)} ${show(reduced.sql)}`);
}
probe.stdin.end();

const diverged = results.filter((r) => labels(r).length).length;
if (reproducers.length) {
  console.log(`\n== reduced, one per family and divergence\n${reproducers.join("\n")}`);
}
console.log(`\npg_parser_diff: ${diverged} of ${results.length} scripts diverge` +
  (broken ? `; ${broken} fixed case(s) are wrong` : ""));
process.exit(diverged || broken ? 1 : 0);
