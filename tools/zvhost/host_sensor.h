// zvhost sensor: the library's own sensor-driven enrolment and
// identification on the simulated chip (zvhost sensor --help).
#pragma once

#include <string>
#include <vector>

// The host's whole command line, argv[at] the word "sensor": the options
// sensor takes may stand before or after it. Answers the host's exit code.
// `setup` loads the settings file given with --registry (none: empty) into
// the registry, which the engine's settings read; false after its message.
// `hostOptions` are the host's options with a value, which sensor names as
// not its own (but --registry).
int ZvHostSensorMain(int argc, char** argv, int at, bool (*setup)(const std::string& registry),
                     const std::vector<std::string>& hostOptions);
