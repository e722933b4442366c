// The unit that carries the tests' precompiled header; it compiles nothing else.
