#ifndef BURNRESULT_H
#define BURNRESULT_H

#include <QString>

// Result of a burn: 0 for success, -1 .. -7 for the failures below.
enum BurnResult {
    burn_ok = 0,
    burn_config_error = -1,
    burn_pack_error = -2,
    burn_ack_timeout = -3,
    burn_port_closed = -4,
    burn_chip_type_error = -5,
    burn_file_info_error = -6,
    burn_file_error = -7,
};

extern const char *const burn_result_messages[11];

// The user message for a result code; codes outside 0..-10 get the bare failure text.
QString burn_result_message(int code);

#endif // BURNRESULT_H
