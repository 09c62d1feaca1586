#ifndef APIACCESS_H
#define APIACCESS_H

#include <QByteArray>

#include <string>

// Who may do what through the API. The read token may read everything (any
// GET); the token may do everything. /healthz and the page's own files hold
// nothing of the station and are open; every other path needs a token.
namespace api_access {
enum class Verdict {
    allowed,
    unauthorized, // no token, or a wrong one: 401
    forbidden     // the read token, for a request that changes something: 403
};

Verdict check(const std::string &method, const std::string &path, const std::string &authorization,
              const QByteArray &token, const QByteArray &read_token);

// Compared as digests, so that neither the length nor the first difference
// shows in the time taken; an empty expected token matches nothing.
bool same_token(const std::string &given, const QByteArray &expected);
} // namespace api_access

#endif // APIACCESS_H
