tq_add_fuzzer(fuzz_ical SOURCES fuzz_ical.cpp LIBS tq_ical)
tq_add_fuzzer(fuzz_remote SOURCES fuzz_remote.cpp LIBS tq_remote)
