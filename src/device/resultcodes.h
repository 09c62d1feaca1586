#ifndef RESULTCODES_H
#define RESULTCODES_H

// How a burn ends, as a number: part of what a case and its wire are, so
// every layer from the device up reads it (box-sim needs only wire.h).

// Result of a burn: 0 for success, -1 .. -7 for the failures below,
// burn_cancelled for a job that was stopped on purpose, and burn_current for
// a case left alone because it carries the bundle's versions already (neither
// a success nor a failure).
enum BurnResult {
    burn_ok = 0,
    burn_config_error = -1,
    burn_pack_error = -2,
    burn_ack_timeout = -3,
    burn_port_closed = -4,
    burn_chip_type_error = -5,
    burn_file_info_error = -6,
    burn_file_error = -7,
    // Outside the message table (burnresult.h), which keeps its historical 11 entries.
    burn_cancelled = -11,
    burn_current = 1,
    // Verification after a transfer: the case came back with other versions,
    // or did not come back in time. Both are failures.
    burn_versions_unchanged = -12,
    burn_case_not_back = -13,
};

#endif // RESULTCODES_H
