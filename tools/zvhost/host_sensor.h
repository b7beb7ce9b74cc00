// zvhost sensor: the library's own sensor-driven enrolment and
// identification on the simulated chip (zvhost sensor --help).
#pragma once

// argv[0] is the word "sensor"; answers the host's exit code. `verbose`:
// --verbose was given before the word. The caller has loaded the settings
// file (--registry) into the registry, which the engine's settings read.
int ZvHostSensorMain(int argc, char** argv, bool verbose);
