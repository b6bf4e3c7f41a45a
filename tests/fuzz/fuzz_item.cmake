tq_add_fuzzer(fuzz_item SOURCES fuzz_item.cpp LIBS tq_sync)
