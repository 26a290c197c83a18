"""The modules of Warolin's benchmark; bench/bench.py runs them.

trees        planning and writing the synthetic tree pairs
timing       running and timing the programs, medians, formatting
report       the lines of ratios, the checks and the markdown summary
peers        the peers' commands for a reading (find, bfs, fd)
checks       warolin-cli's report read back, and what a run must have done
listing      the sections reading, flat and deep
copying      the sections copy and large
windows      the windows section
latencyfs    warolin-latencyfs mounted, its counters and request log read
network      the network section
sftp         the sftp section: an SFTP share of 127.0.0.1 behind the same layer
machine      the thread count and the machine, for the heading
"""
