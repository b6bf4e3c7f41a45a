tq_add_fuzzer(fuzz_davpaths SOURCES fuzz_davpaths.cpp LIBS tq_sync)
