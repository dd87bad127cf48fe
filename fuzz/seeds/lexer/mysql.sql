SELECT @a, @@v, `x`, 0x1G, 1e5x FROM t # c
