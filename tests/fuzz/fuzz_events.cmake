tq_add_fuzzer(fuzz_events SOURCES fuzz_events.cpp LIBS tq_calendar)
