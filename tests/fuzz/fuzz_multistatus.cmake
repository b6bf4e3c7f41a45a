tq_add_fuzzer(fuzz_multistatus SOURCES fuzz_multistatus.cpp LIBS tq_sync)
