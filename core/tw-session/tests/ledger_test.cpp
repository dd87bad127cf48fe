/*
 * Checks the pending-change ledger from its key format up to whole editing histories. Cell values
 * become tagged text keys, those form a PrimaryKeyRef, and that finds the row among the staged
 * edits and deletes; the early tests settle these layers and the later ones build on them. The
 * ledger tests drive one object through staging, undo and redo, and the last one compares it with
 * a plain list of past states, indexed by undo depth.
 */
#include "tw/session/ledger.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ledger_test_support.hpp"

namespace tw::session {

// Stands outside the unnamed namespace, where it would be a different type from the one a friend
// declaration in tw::session names.
struct PendingChangeLedgerTestAccess {
  static std::size_t undo_depth(const PendingChangeLedger& l) { return l.undo_stack_.size(); }
};

namespace {

using namespace tw::testing;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- keys and cell equality --------------------------------------------------------------

TEST(CanonicalCellKey, OneTaggedTextPerKind) {
  // Floats are written as the 16 hex digits of their bits, so 1.0 gives 3ff0000000000000 and the
  // two zeros differ in the leading digit. Decimals keep their text, trailing zero included.
  const std::pair<CellValue, std::string> cases[] = {
      {CellValue::null(), "null:"},
      {i64(5), "i64:5"},
      {i64(std::numeric_limits<std::int64_t>::min()), "i64:-9223372036854775808"},
      {f64(1.0), "f64:3ff0000000000000"},
      {f64(-0.0), "f64:8000000000000000"},
      {f64(0.0), "f64:0000000000000000"},
      {f64(kNaN), "f64:7ff8000000000000"},
      {CellValue::decimal("1.50"), "dec:1.50"},
      {txt("5"), "txt:5"},
      {CellValue::boolean(true), "bool:true"},
      {CellValue::boolean(false), "bool:false"},
      {CellValue::timestamp("2024-01-02 03:04:05"), "ts:2024-01-02 03:04:05"},
      {CellValue::json(R"({"a":1})"), R"(json:{"a":1})"},
      {CellValue::binary({0x00, 0xab, 0xff}), "bin:00abff"},
      {CellValue::binary({}), "bin:"},
  };
  for (const auto& [cell, expected] : cases) {
    EXPECT_EQ(canonical_cell_key(cell), expected);
    const auto read_back = cell_of_canonical_key(expected);
    ASSERT_TRUE(read_back.has_value()) << expected;
    EXPECT_TRUE(cell_eq(*read_back, cell)) << expected;
  }
}

TEST(CanonicalCellKey, ReadsBackNothingItNeverWrites) {
  // Refused are a missing or wrong tag, a missing number, trailing characters, hex of the wrong
  // length or with a bad digit, and text after null. The long row of nines doesn't fit 64 bits and
  // must fail rather than wrap.
  for (std::string_view text :
       {"", "5", "i64:", "i64:5x", "i64:99999999999999999999", "f64:3ff0", "f64:3ff000000000000g",
        "bool:yes", "bin:abc", "bin:zz", "null:x", "int:5", "TXT:5"}) {
    EXPECT_FALSE(cell_of_canonical_key(text).has_value()) << text;
  }
}

TEST(CellEq, FloatsByBitsAndKindsNeverCross) {
  struct Case {
    CellValue a, b;
    bool equal;
  };
  // Integer 1, decimal 1 and float 1.0 are three different cells. kNaN and -kNaN differ just in
  // the sign bit, which is enough to make them unequal.
  const Case cases[] = {
      {CellValue::null(), CellValue::null(), true},
      {f64(kNaN), f64(kNaN), true},
      {f64(kNaN), f64(-kNaN), false},
      {f64(0.0), f64(-0.0), false},
      {f64(1.5), f64(1.5), true},
      {i64(1), CellValue::decimal("1"), false},
      {i64(1), f64(1.0), false},
      {txt("x"), CellValue::json("x"), false},
      {txt("x"), txt("x"), true},
      {CellValue::binary({1}), CellValue::binary({1}), true},
      {CellValue::binary({1}), CellValue::binary({1, 0}), false},
      {CellValue::boolean(true), i64(1), false},
      {CellValue::null(), txt(""), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cell_eq(c.a, c.b), c.equal) << c.a.to_json() << " vs " << c.b.to_json();
    EXPECT_EQ(cell_eq(c.b, c.a), c.equal);
  }
}

TEST(PrimaryKeyRef, OrdersPairByPairByUnsignedBytes) {
  auto k = [](std::vector<std::pair<std::string, std::string>> pairs) {
    return PrimaryKeyRef{std::move(pairs)};
  };
  // Each key sorts strictly before the next one.
  const PrimaryKeyRef ordered[] = {
      k({}),
      k({{"a", "i64:1"}}),
      k({{"a", "i64:1"}, {"b", "txt:"}}),
      k({{"a", "i64:2"}}),
      k({{"a", "txt:z"}}),
      k({{"a", "txt:\xc3\xa9"}}),  // é: a high byte sorts after every ASCII byte
      k({{"aa", ""}}),             // the column name decides before the key text
      k({{"b", ""}}),
  };
  // Neighbours are compared in both directions, which shows the order to be strict. In the list, a
  // key that is a prefix of another comes first, and a later pair counts only when the earlier
  // ones tie.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(ordered[i], ordered[i + 1]) << i;
    EXPECT_FALSE(ordered[i + 1] < ordered[i]) << i;
  }
}

// The pairs stay b, a rather than being sorted. As keys compare pair by pair, a caller has to list
// a key's columns in the same order each time to reach the same row.
TEST(PrimaryKeyRef, FromPairsKeepsTheCallersOrder) {
  const KeyValues values{{"b", i64(2)}, {"a", txt("x")}};
  const auto key = PrimaryKeyRef::from_pairs(values);
  const std::vector<std::pair<std::string, std::string>> expected{{"b", "i64:2"}, {"a", "txt:x"}};
  EXPECT_EQ(key.pairs, expected);
  EXPECT_EQ(PrimaryKeyRef::single("id", i64(7)), PrimaryKeyRef::from_pairs({{"id", i64(7)}}));
  EXPECT_TRUE(PrimaryKeyRef::from_pairs({}).pairs.empty());
}

// ---- ledger sequences --------------------------------------------------------------------

// The staged cell of `column` in the row of `k`, if any.
const StagedCellEdit* staged(const PendingChangeLedger& l, const Key& k,
                             const std::string& column) {
  auto row = l.edits().find(k.pk);
  if (row == l.edits().end()) return nullptr;
  auto cell = row->second.cells.find(column);
  return cell == row->second.cells.end() ? nullptr : &cell->second;
}

// An empty key can't name a row, and an edit from a to a changes nothing; all three calls must
// leave the undo stack empty, so undo has nothing to do either.
TEST(Ledger, CallsThatCannotApplyRecordNothing) {
  PendingChangeLedger l;
  l.stage_edit(PrimaryKeyRef{}, {}, "name", txt("a"), txt("b"));
  l.stage_delete(PrimaryKeyRef{}, {}, {{"id", i64(1)}});
  edit(l, key_of(i64(1)), "name", txt("a"), txt("a"));  // unchanged value
  EXPECT_EQ(l.pending_count(), 0u);
  EXPECT_FALSE(l.can_undo());
  EXPECT_TRUE(l.edits().empty());  // no empty EditedRow left behind
  EXPECT_FALSE(l.undo());
  EXPECT_FALSE(l.redo());
}

TEST(Ledger, NoOpCallsKeepTheRedoStackAndRealStepsEmptyIt) {
  PendingChangeLedger l;
  const Key k1 = key_of(i64(1)), k2 = key_of(i64(2));
  edit(l, k1, "name", txt("a"), txt("b"));
  remove(l, k2);
  ASSERT_TRUE(l.undo());  // undoes the delete
  ASSERT_TRUE(l.can_redo());

  // Only a recorded step may empty the redo stack. Were these calls to clear it, an edit with no
  // effect would cost the user the undone delete.
  edit(l, k1, "name", txt("ignored"), txt("b"));  // equal to the staged value
  edit(l, k1, "other", txt("x"), txt("x"));       // equal to its old value
  l.stage_edit(PrimaryKeyRef{}, {}, "name", txt("a"), txt("c"));
  EXPECT_TRUE(l.can_redo());

  ASSERT_TRUE(l.redo());                    // the delete again
  edit(l, k2, "name", txt("a"), txt("z"));  // a deleted row takes no edit
  remove(l, k2);                            // already deleted
  ASSERT_TRUE(l.undo());
  remove(l, k2, {{"id", i64(2)}});  // not deleted any more: a real step
  EXPECT_FALSE(l.can_redo());
  EXPECT_EQ(l.deletes().at(k2.pk).row.size(), 1u);
}

TEST(Ledger, EditBackToBaselineLeavesNothingStagedButTwoSteps) {
  PendingChangeLedger l;
  const Key k = key_of(i64(1));
  edit(l, k, "name", txt("A"), txt("B"));
  ASSERT_TRUE(l.undo());
  edit(l, k, "name", txt("A"), txt("B"));  // a fresh step empties redo
  // Going back to A unstages the cell and, with it, the emptied row, yet both edits stay recorded:
  // the first undo below restores A to B, the second leaves nothing.
  edit(l, k, "name", txt("B"), txt("A"));
  EXPECT_TRUE(l.edits().empty());
  EXPECT_EQ(l.pending_count(), 0u);
  EXPECT_FALSE(l.can_redo());

  ASSERT_TRUE(l.undo());
  ASSERT_NE(staged(l, k, "name"), nullptr);
  EXPECT_EQ(*staged(l, k, "name"), (StagedCellEdit{txt("A"), txt("B")}));
  ASSERT_TRUE(l.undo());
  EXPECT_TRUE(l.edits().empty());
  EXPECT_FALSE(l.undo());

  ASSERT_TRUE(l.redo());
  ASSERT_TRUE(l.redo());
  EXPECT_TRUE(l.edits().empty());
  EXPECT_FALSE(l.redo());
}

TEST(Ledger, LaterEditsKeepTheFirstBaseline) {
  PendingChangeLedger l;
  const Key k = key_of(i64(1));
  edit(l, k, "name", txt("A"), txt("B"));
  // The old value passed here is ignored because the cell is staged already. Had it replaced the
  // baseline, the return to A below would stay staged instead of cancelling out.
  edit(l, k, "name", txt("stale"), txt("C"));
  EXPECT_EQ(*staged(l, k, "name"), (StagedCellEdit{txt("A"), txt("C")}));
  edit(l, k, "name", txt("stale"), txt("A"));  // back to the first baseline
  EXPECT_EQ(staged(l, k, "name"), nullptr);

  ASSERT_TRUE(l.undo());
  EXPECT_EQ(*staged(l, k, "name"), (StagedCellEdit{txt("A"), txt("C")}));
  ASSERT_TRUE(l.undo());
  EXPECT_EQ(*staged(l, k, "name"), (StagedCellEdit{txt("A"), txt("B")}));
}

TEST(Ledger, RowKeepsThePkValuesItWasCreatedWith) {
  PendingChangeLedger l;
  const Key k = key_of(i64(1));
  edit(l, k, "a", txt("x"), txt("y"));
  // The second edit offers id 99 for a row already held with id 1; the values stored first win,
  // and just the new cell is added.
  l.stage_edit(k.pk, {{"id", i64(99)}}, "b", txt("x"), txt("y"));
  EXPECT_EQ(l.edits().at(k.pk).pk_values(), k.values);
  EXPECT_EQ(l.pending_count(), 2u);
}

TEST(Ledger, InsertTwiceUnderOneIdThenUndoTwice) {
  PendingChangeLedger l;
  const RowValues first{{"name", txt("a")}};
  const RowValues second{{"name", txt("b")}, {"n", i64(1)}};
  l.stage_insert("t1", first);
  l.stage_insert("t1", second);
  l.stage_insert("t1", second);  // recorded although nothing changes
  EXPECT_EQ(l.inserts().at("t1"), second);
  EXPECT_EQ(l.pending_count(), 1u);

  // Three steps were recorded, the third with equal contents, so the first undo leaves second in
  // place and the next one brings first back.
  ASSERT_TRUE(l.undo());
  EXPECT_EQ(l.inserts().at("t1"), second);
  ASSERT_TRUE(l.undo());
  EXPECT_EQ(l.inserts().at("t1"), first);
  ASSERT_TRUE(l.undo());
  EXPECT_TRUE(l.inserts().empty());

  ASSERT_TRUE(l.redo());
  EXPECT_EQ(l.inserts().at("t1"), first);
  ASSERT_TRUE(l.redo());
  EXPECT_EQ(l.inserts().at("t1"), second);
}

TEST(Ledger, DeleteHidesEditsAndUndoBringsThemBack) {
  PendingChangeLedger l;
  const Key k = key_of(i64(1));
  edit(l, k, "a", txt("x"), txt("y"));
  edit(l, k, "b", txt("x"), txt("y"));
  edit(l, key_of(i64(2)), "a", txt("x"), txt("y"));
  EXPECT_EQ(l.pending_count(), 3u);

  // Three cells are staged at this point. The delete counts as one and masks the two cells of its
  // row, which leaves 1 + 1 = 2, while edits() still holds both rows.
  remove(l, k, {{"id", i64(1)}, {"a", txt("x")}});
  EXPECT_EQ(l.pending_count(), 2u);
  EXPECT_EQ(l.edits().size(), 2u);  // kept, only hidden

  ASSERT_TRUE(l.undo());
  EXPECT_EQ(l.pending_count(), 3u);
  ASSERT_TRUE(l.redo());
  EXPECT_EQ(l.pending_count(), 2u);
}

TEST(Ledger, FloatKeysSeparateSignedZerosAndMatchTheSameNaN) {
  PendingChangeLedger l;
  edit(l, key_of(f64(0.0)), "v", i64(0), i64(1));
  edit(l, key_of(f64(-0.0)), "v", i64(0), i64(1));
  edit(l, key_of(f64(kNaN)), "v", i64(0), i64(1));
  // This edit must find the cell staged one line above, so its old value 5 is dropped and the
  // baseline stays 0.
  edit(l, key_of(f64(kNaN)), "v", i64(5), i64(2));  // same row, same cell
  EXPECT_EQ(l.edits().size(), 3u);
  EXPECT_EQ(l.pending_count(), 3u);
  EXPECT_EQ(*staged(l, key_of(f64(kNaN)), "v"), (StagedCellEdit{i64(0), i64(2)}));
}

TEST(Ledger, DiscardAllEmptiesEverything) {
  PendingChangeLedger l;
  edit(l, key_of(i64(1)), "a", txt("x"), txt("y"));
  remove(l, key_of(i64(2)));
  l.stage_insert("t", {});
  // Undoing the insert puts a step on the redo stack, so discard_all meets both stacks with
  // something in them.
  ASSERT_TRUE(l.undo());
  l.discard_all();
  EXPECT_EQ(l.pending_count(), 0u);
  EXPECT_FALSE(l.can_undo());
  EXPECT_FALSE(l.can_redo());
  EXPECT_TRUE(l.edits().empty() && l.deletes().empty() && l.inserts().empty());
}

// ---- random histories --------------------------------------------------------------------

void expect_invariants(const PendingChangeLedger& l, const char* when) {
  // A staged cell must differ from its baseline and a row must have a cell; edits that cancel out
  // have to be removed at once, not left as empty entries.
  for (const auto& [pk, row] : l.edits()) {
    EXPECT_FALSE(row.cells.empty()) << when;
    for (const auto& [column, cell] : row.cells) {
      EXPECT_FALSE(cell_eq(cell.baseline, cell.new_value)) << when << " " << column;
    }
  }
  const auto s = l.staged_snapshot();
  // The snapshot has to leave out the edits hidden under a delete, as pending_count does, or the
  // sum would come out too high.
  EXPECT_EQ(l.pending_count(), s.edits.size() + s.deleted_pks.size() + s.inserted_rows.size())
      << when;
  EXPECT_EQ(s.pending_count, l.pending_count()) << when;
}

// The ledger's whole staged state, hidden edits included.
struct State {
  PendingChangeLedger::Edits edits;
  PendingChangeLedger::Deletes deletes;
  PendingChangeLedger::Inserts inserts;
  friend bool operator==(const State&, const State&) = default;
};
State state_of(const PendingChangeLedger& l) {
  return {l.edits(), l.deletes(), l.inserts()};
}

// Random staging, undo and redo. The states reached after each recorded step form one linear
// history: undo must land exactly on the state one step back and redo on the state one step
// forward, whatever else was staged meanwhile; undoing everything leaves an empty ledger.
TEST(Ledger, RandomHistoriesMoveAlongOneLinearHistory) {
  const std::vector<Key> keys{
      key_of(i64(1)),    key_of(i64(2)),    key_of(f64(0.0)),
      key_of(f64(-0.0)), key_of(f64(kNaN)), key_of({{"a", txt("x")}, {"b", CellValue::null()}})};
  // A small pool makes repeated keys and equal values frequent, so steps that cancel out or record
  // nothing turn up often. Text 1 and integer 1, and the two zeros, look alike but are different
  // cells.
  const std::vector<CellValue> values{CellValue::null(), i64(1),    i64(2),
                                      txt("1"),          f64(-0.0), f64(0.0)};
  const std::vector<std::string> columns{"c1", "c2", "c3"};
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    PendingChangeLedger l;
    std::vector<State> history{State{}};  // history[d]: the state at undo depth d
    for (int step = 0; step < 300; ++step) {
      const std::size_t depth = PendingChangeLedgerTestAccess::undo_depth(l);
      const std::size_t op = pick(6);
      switch (op) {
        case 0:
        case 1:
          edit(l, keys[pick(keys.size())], columns[pick(columns.size())],
               values[pick(values.size())], values[pick(values.size())]);
          break;
        case 2:
          remove(l, keys[pick(keys.size())], {{columns[0], values[pick(values.size())]}});
          break;
        case 3:
          l.stage_insert(std::to_string(pick(4)),
                         {{columns[pick(3)], values[pick(values.size())]}});
          break;
        case 4:
          l.undo();
          break;
        default:
          l.redo();
          break;
      }
      const std::size_t new_depth = PendingChangeLedgerTestAccess::undo_depth(l);
      if (op <= 3) {
        if (new_depth == depth) {
          EXPECT_EQ(state_of(l), history[depth]) << "a call that records nothing changed state";
        } else {
          ASSERT_EQ(new_depth, depth + 1);
          // A new step cuts off the states that redo could have reached. With states 0 to 5 held
          // and a depth of 3, the new depth is 4; resize keeps states 0 to 3 and the push adds the
          // new state 4.
          history.resize(new_depth);
          history.push_back(state_of(l));
        }
      } else {
        // An undo or redo with nothing to do leaves the depth alone, and the comparison then
        // checks that the state stayed put. The bound comes first because the depth is used as an
        // index.
        ASSERT_LT(new_depth, history.size());
        EXPECT_EQ(state_of(l), history[new_depth]);
      }
      expect_invariants(l, "after a step");
      if (::testing::Test::HasFailure()) FAIL() << "step " << step;
    }
    const auto before = l.staged_snapshot();
    std::size_t undone = 0;
    while (l.undo()) {
      ++undone;
      expect_invariants(l, "while undoing");
    }
    EXPECT_EQ(state_of(l), State{});
    EXPECT_EQ(l.pending_count(), 0u);
    // Redo runs exactly as often as undo succeeded. The random run may have ended with redoable
    // steps left, and redoing until false would go past the state held in before.
    for (std::size_t i = 0; i < undone; ++i) ASSERT_TRUE(l.redo());
    EXPECT_EQ(l.staged_snapshot(), before);
  }
}

}  // namespace
}  // namespace tw::session
