tq_add_fuzzer(fuzz_zones SOURCES fuzz_zones.cpp LIBS tq_sync)
