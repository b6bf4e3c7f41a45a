tq_add_fuzzer(fuzz_backup SOURCES fuzz_backup.cpp LIBS tq_backupfile)
