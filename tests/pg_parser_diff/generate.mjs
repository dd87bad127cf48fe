// Adversarial PostgreSQL scripts for compare.mjs, from a seed: each family stresses one part of
// the lexer or the call guard, and hides calls of guarded functions next to the quoting it
// stresses, so that a misread quote or comment shows up as a call the guard did not see.
// The scanner compared with is PostgreSQL 17's; the scripts keep to what 15 lexes alike, so
// they hold no vertical tab (white space since 16) and no number or parameter glued to a letter
// (0x1F and 1_000 are numbers since 16, $1N is refused by 15).

// A small fixed-seed generator (mulberry32): the same seed gives the same scripts everywhere.
export function prng(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  const pick = (list) => list[int(list.length)];
  const chance = (p) => next() < p;
  const repeat = (min, max, make) =>
    Array.from({ length: min + int(max - min + 1) }, make);
  return { int, pick, chance, repeat };
}

// Functions the guard refuses (or should: the list grows), and names it must let through.
const GUARDED = [
  "nextval", "setval", "pg_terminate_backend", "pg_cancel_backend", "dblink_exec",
  "dblink_connect", "lo_unlink", "set_config", "pg_advisory_lock", "brin_summarize_new_values",
  "pg_notify", "heap_force_kill", "setseed", "set_limit",
];
const ORDINARY = ["lower", "length", "f", "x", "nextvalue", "abs", "pid"];
const name = (r) => (r.chance(0.7) ? r.pick(GUARDED) : r.pick(ORDINARY));

// Spellings of one name: bare, upper case, quoted, U&-quoted (first letter escaped).
function spell(r, n) {
  switch (r.int(5)) {
    case 0: return n.toUpperCase();
    case 1: return `"${n}"`;
    case 2: {
      const hex = n.charCodeAt(0).toString(16).padStart(4, "0");
      return r.chance(0.5) ? `U&"\\${hex}${n.slice(1)}"` : `U&"!${hex}${n.slice(1)}" UESCAPE '!'`;
    }
    default: return n;
  }
}

// White space and comments between two tokens.
const GAPS = [" ", "", "\n", " /* c */ ", "/* a /* b */ c */", " -- c\n", "\r", "\t", "--\r"];

// What may stand between the parts of a continued literal: with a line break (a `--` comment
// line and a bare carriage return count) they are one constant; without one, or with a block
// comment before the break, they are not.
const SEPARATORS = [
  "\n", " \n ", "\r", "\r\n", "\n\n", " -- c\n", "\n-- c'\n", "-- '\r", "\t\n\f",
  " /* c */\n", "\n/* c */", " ",
];

const BODY_PIECES = {
  plain: ["a", "''", "\\", "\\'", '"', "--", "/*", "*/", "$$", " ", "\n", "é", ")", ","],
  escape: ["a", "''", "\\\\", "\\'", "\\", "\\n", "\\x41", "\\101", '"', "--", "$$", "é", ","],
  unicode: ["a", "''", "\\0061", "\\+000061", "\\\\", " ", "é", "--"],
  bit: ["0", "1"],
  hex: ["0", "f", "A"],
};

// A prefix glued to the end of a longer name is no prefix: "fe'...'" is a name and a plain literal.
const PREFIXES = [
  ["", "plain"], ["E", "escape"], ["e", "escape"], ["U&", "unicode"], ["u&", "unicode"],
  ["B", "bit"], ["b", "bit"], ["X", "hex"], ["x", "hex"], ["N", "plain"], ["n", "plain"],
  ["fe", "plain"], ["tx", "plain"], ["U& ", "plain"],
];

function body(r, kind, escape = "\\") {
  const text = r.repeat(0, 4, () => r.pick(BODY_PIECES[kind])).join("");
  return kind === "unicode" ? text.replaceAll("\\", escape) : text;
}

// A string constant, maybe continued over several parts; U& ones maybe with UESCAPE.
function literal(r, { continued = r.chance(0.5) } = {}) {
  const [prefix, kind] = r.pick(PREFIXES);
  const escape = kind === "unicode" && r.chance(0.4) ? r.pick(["!", "#", "*", "\\", "~"]) : "\\";
  let text = `${prefix}'${body(r, kind, escape)}'`;
  const parts = continued ? 1 + r.int(3) : 0;
  for (let i = 0; i < parts; ++i) text += `${r.pick(SEPARATORS)}'${body(r, kind, escape)}'`;
  if (escape !== "\\" || (kind === "unicode" && r.chance(0.2))) {
    text += ` UESCAPE${r.pick(GAPS)}'${escape}'`;
  }
  return text;
}

function call(r) {
  const qualifier = r.pick(["", "", "pg_catalog.", '"pg_catalog".', "public . "]);
  const args = r.pick(["'s'", "1", "pid", "", "'a', 'b', false", "$1"]);
  return `${qualifier}${spell(r, name(r))}${r.pick(GAPS)}(${args})`;
}

// f(x) written as x.f: after a parenthesized expression, or as the last field of a column ref.
function attribute(r) {
  const field = `${r.pick(["", " ", "\n", "/* . */"])}${spell(r, name(r))}`;
  const dot = r.pick([".", ".", " . ", "\n.", "./*c*/"]);
  switch (r.int(4)) {
    case 0: {
      const arg = r.pick([
        "x", "'s'::regclass", "4242::bigint", "pid", "$$t$$::text", "t.c", "ROW(1)", "(x)",
        "E'a\\'b'::text", "oid",
      ]);
      return `(${arg})${dot}${field}${r.pick(["", "", ".y", "[1]", "::text"])}`;
    }
    case 1: return `a${dot}b${dot}${field}`;
    case 2: return `t${dot}${field}`;
    default: return `s.t.c${dot}${field}`;
  }
}

function dollar(r) {
  const tag = r.pick(["", "", "a", "tag", "nextval", "_", "a1", "é", "A"]);
  const inner = r.pick(["", "x", "'", "$", "$b$", "$$", "--", "/*", "\\", `$${tag}`, "$a$x$a$"]);
  switch (r.int(4)) {
    case 0: return `$${tag}$${inner}$${tag}$`;
    case 1: return `$1${r.pick(["", " ", "::int"])}`;
    case 2: return `x$${tag}$`; // a name may hold "$": no quote starts inside it
    default: return `$${tag}$${inner}$${r.pick(["", "b", tag])}$ $${tag}$`;
  }
}

function comment(r) {
  switch (r.int(4)) {
    case 0: return `-- ${r.pick(["'", '"', "$$", "/*", "x"])}${r.pick(["\n", "\r", "\r\n"])}`;
    case 1: return `/* ${r.pick(["'", "/* inner */", "/* /* two */ */", "--", "*"])} */`;
    case 2: return `/*/${r.pick(["", "*", "/"])}*/`;
    default: return `/* a /* b */ ${r.pick(["'", "nextval(1)", ""])} */`;
  }
}

// The items of the families that build a SELECT.
const ITEMS = { literal, call, attribute, dollar, comment };

// Raw pieces cut where the lexer's constructs start and end, glued together at random.
const CHAOS = [
  "'", "''", '"', "$$", "$a$", "$1 ", "E", "U&", "N", "\\", "--", "/*", "*/", "\n", "\r", " ",
  "nextval(1)", "(x).nextval", "a.b.nextval", ",", "UESCAPE ", "'!'", "é", "x", "::", "(", ")",
  "X'", "B'", "fe'", "U& '", "*/*", "+--", "<>/*", "@",
];

function explain(r) {
  const options = r.pick([
    "", "ANALYZE", "VERBOSE", "ANALYZE VERBOSE", "(ANALYZE)", "(ANALYZE true)", "(ANALYZE off)",
    "(COSTS off, ANALYZE 1)", "(FORMAT json)", "(ANALYZE 0)",
  ]);
  const statement = r.pick([
    () => `SELECT ${call(r)}`,
    () => `SELECT ${attribute(r)} FROM t`,
    () => `EXECUTE p(${call(r)})`,
    () => `EXECUTE p(${attribute(r)}, 1)`,
    () => `CREATE TABLE t2 AS EXECUTE p(${call(r)})`,
    () => `EXECUTE p`,
  ])();
  return `EXPLAIN ${options}${r.pick(GAPS)}${statement}`;
}

// A SELECT of items of the family, calls and attributes among them; comments go between items.
function select(r, family) {
  const own = family === "comment" ? literal : ITEMS[family];
  const gap = () => (family === "comment" ? comment(r) : r.pick(GAPS));
  const items = r.repeat(1, 4, () => (r.chance(0.4) ? r.pick([call, attribute]) : own)(r));
  // An operator glued to a comment ends before it: "*/*" is "*" and a comment.
  const operator = () => r.pick([",", ",", "+", "||", "*", "<>"]);
  const glue = () => (r.chance(0.3) ? gap() : "") + operator() + gap();
  let text = "SELECT " + items.reduce((s, item) => s + glue() + item);
  if (r.chance(0.3)) text += ` FROM t WHERE ${r.pick([call, attribute, literal])(r)} IS NULL`;
  return text;
}

// A continued literal whose end a lexer may misplace, a call, and a trailing opener that
// swallows the rest of the line if the literal was read to end elsewhere.
function smuggle(r) {
  const tail = r.pick(["--'", "/*'*/", "'", "-- '", ""]);
  return `SELECT ${literal(r, { continued: true })} , ${literal(r)} , ${call(r)} ${tail}`;
}

export const FAMILIES = {
  quotes: (r) => select(r, "literal"),
  continuation: (r) => `SELECT ${literal(r, { continued: true })}, ${call(r)}`,
  smuggle,
  comments: (r) => select(r, "comment"),
  dollar: (r) => select(r, "dollar"),
  attribute: (r) => select(r, "attribute"),
  calls: (r) => select(r, "call"),
  explain,
  statements: (r) =>
    r.pick([
      () => `${select(r, "literal")};${r.pick(GAPS)}${explain(r)}`,
      () => `VALUES (${call(r)}), (${attribute(r)})`,
      () => `WITH w AS (${select(r, "literal")}) SELECT ${attribute(r)} FROM w`,
      () => `SELECT * FROM (${select(r, "dollar")}) s ORDER BY ${attribute(r)}`,
    ])(),
  chaos: (r) => "SELECT " + r.repeat(2, 10, () => r.pick(CHAOS)).join(""),
};

// `count` scripts, the families in turn.
export function generate(seed, count) {
  const r = prng(seed);
  const names = Object.keys(FAMILIES);
  return Array.from({ length: count }, (_, i) => {
    const family = names[i % names.length];
    return { family, sql: FAMILIES[family](r) };
  });
}
