// The engine's own control codes (ControlUnit). A host that wants the
// library's verdict on a capture asks for it here rather than reading it out
// of the log.
#pragma once

#include <cstdint>

// Receive buffer of at least four bytes: the int32 verdict (acquired_info,
// ZV_ACQ_* in algo/src/algo_zorva.h) of the last enrolment capture the
// library judged in the open or last enrolment, 0 when none was refused.
// Send buffer: any, at least one byte (the framework's checks ask for one).
#define ZV_CONTROL_LAST_ENROLL_VERDICT 0x5A560001u
