#ifndef RESULTJSON_H
#define RESULTJSON_H

#include "utilities/jsonline.h"

struct FoundDevice;
struct JobResult;

// The result of one job as scripts read it: the same object wherever a
// result goes out as JSON. Keys are stable English; "message", "reason_text"
// and "detail" are in the interface's language, "reason" is a stable key.
// "port" is the port as the caller named it (a link stays a link), "device"
// what it resolved to.
JsonLine burn_result_json(const FoundDevice &target, const JobResult &result);

#endif // RESULTJSON_H
