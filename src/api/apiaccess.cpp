/*
 * Decides whether a request may go on, from its method, path and Authorization header alone.
 * check() lets unguarded paths through, has bearer_token() cut the credentials out of the header,
 * and runs same_token() on them against both configured tokens. Nothing is kept between calls.
 */
#include "apiaccess.h"

#include <QCryptographicHash>

#include <cctype>

namespace api_access {
namespace {
// The credentials of an Authorization header of the Bearer scheme, whose
// name is case-insensitive (RFC 9110, 11.1); false for any other.
bool bearer_token(const std::string &header, std::string *token)
{
    const std::string scheme = "bearer";
    // The size test comes first so that the index stays in range. A blank must follow the scheme,
    // so "Bearer" alone and "Bearerabc" both fail here.
    if (header.size() <= scheme.size() || (header[scheme.size()] != ' ' && header[scheme.size()] != '\t'))
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(header[i])) != scheme[i])
            return false;
    const std::size_t start = header.find_first_not_of(" \t", scheme.size());
    if (start == std::string::npos)
        return false;
    *token = header.substr(start);
    return true;
}
} // namespace

bool same_token(const std::string &given, const QByteArray &expected)
{
    // SHA-256 gives 32 bytes for input of whatever length, so one loop bound fits both arrays.
    const QByteArray a = QCryptographicHash::hash(QByteArray::fromStdString(given),
                                                  QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
    return diff == 0 && !expected.isEmpty();
}

Verdict check(const std::string &method, const std::string &path, const std::string &authorization,
              const QByteArray &token, const QByteArray &read_token)
{
    // rfind() from position 0 can match only at the start, so "/x/api/y" does not count as
    // guarded.
    const bool guarded = path.rfind("/api/", 0) == 0 || path == "/metrics";
    if (!guarded)
        return Verdict::allowed;
    std::string given;
    if (!bearer_token(authorization, &given))
        return Verdict::unauthorized;
    // Both are compared whatever the first gives, so the time tells neither.
    const bool full = same_token(given, token);
    const bool read = same_token(given, read_token);
    if (full)
        return Verdict::allowed;
    if (!read)
        return Verdict::unauthorized;
    return method == "GET" || method == "HEAD" ? Verdict::allowed : Verdict::forbidden;
}

} // namespace api_access
