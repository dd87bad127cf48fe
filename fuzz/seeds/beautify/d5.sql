CREATE FUNCTION f AS (x) -> x + 1; SELECT {id:UInt32}, t.1, $heredoc$ ; $heredoc$ // c
FROM t FORMAT JSON;