// zvhost sensor: the library's own sensor-driven enrolment and
// identification on the simulated chip (zvhost sensor --help).
#pragma once

// argv[0] is the word "sensor"; answers the host's exit code.
int ZvHostSensorMain(int argc, char** argv);
