/*
 * Turns a burn's numeric code and its reason key into text for people. One table is indexed by the
 * negated code, another is searched by key, and both hold untranslated Chinese sources that are
 * translated only when asked for, so logs and the history can keep the source and show it in
 * another language later. A JobResult first looks at its verified flag and reason, and falls back
 * to its code when neither decides. The translation contexts "BurnResult" and "BurnReason" must
 * match between the marked literals and the translate() calls, or the text stays Chinese.
 */
#include "burnresult.h"

#include <QCoreApplication>

// Indexed by the negated code, so the order is fixed: code -2 reads entry 2, the packing error.
// Entry 10 also serves codes that have no text of their own.
const char *const burn_result_messages[11] = {
    QT_TRANSLATE_NOOP("BurnResult", "烧录成功"),
    QT_TRANSLATE_NOOP("BurnResult", "烧录失败，升级配置打开失败"),
    QT_TRANSLATE_NOOP("BurnResult", "烧录失败，组包错误"),
    QT_TRANSLATE_NOOP("BurnResult", "烧录失败，等待收纳盒接收超时，可能设备已断开"),
    QT_TRANSLATE_NOOP("BurnResult", "烧录失败，串口未打开，可能设备已断开"),
    QT_TRANSLATE_NOOP("BurnResult", "烧录失败，发送芯片类型返回错误"),
    QT_TRANSLATE_NOOP("BurnResult", "烧录失败，发送升级文件名和大小错误"),
    QT_TRANSLATE_NOOP("BurnResult", "烧录失败，文件错误"),
    QT_TRANSLATE_NOOP("BurnResult", "烧录失败"),
    QT_TRANSLATE_NOOP("BurnResult", "烧录失败"),
    QT_TRANSLATE_NOOP("BurnResult", "烧录失败"),
};

namespace {
const char *const cancelled_message = QT_TRANSLATE_NOOP("BurnResult", "烧录已取消");
const char *const current_message = QT_TRANSLATE_NOOP("BurnResult", "已是最新版本，未烧录");
const char *const unchanged_message = QT_TRANSLATE_NOOP("BurnResult", "升级后版本未更新");
const char *const not_back_message = QT_TRANSLATE_NOOP("BurnResult", "升级后未找到收纳盒");
const char *const verified_message = QT_TRANSLATE_NOOP("BurnResult", "烧录成功，已验证");
const char *const unclear_message = QT_TRANSLATE_NOOP("BurnResult", "升级后无法确定回来的收纳盒");
const char *const current_before_message =
    QT_TRANSLATE_NOOP("BurnResult", "烧录成功，烧录前已是新版本，未验证");

// Picks the untranslated text for a bare code. The four named codes are tested first because the
// range check below would turn those outside 0 to -10 into the plain failure text.
const char *message_source(int code)
{
    if (code == burn_cancelled)
        return cancelled_message;
    if (code == burn_current)
        return current_message;
    if (code == burn_versions_unchanged)
        return unchanged_message;
    if (code == burn_case_not_back)
        return not_back_message;
    // Keeps the index within the table's 11 entries: 1 and -11 both get the plain failure, while
    // -4 goes on to entry 4.
    if (code > 0 || code < -10)
        return burn_result_messages[10];
    return burn_result_messages[-code];
}

// A verified success has its own text; every other result that of its code.
const char *result_source(const JobResult &result)
{
    if (result.verified && result.ok())
        return verified_message;
    // Tested whatever the code is, so an unclear return never reads as a plain success. The next
    // test does require success, because its text says that the burn succeeded.
    if (result.reason == QLatin1String(burn_reason::return_unclear))
        return unclear_message;
    if (result.ok() && result.reason == QLatin1String(burn_reason::current_before))
        return current_before_message;
    return message_source(result.code);
}
} // namespace

QString burn_result_message(int code)
{
    // Looked up on each call, so a change of the interface's language shows the next time the
    // message is asked for.
    return QCoreApplication::translate("BurnResult", message_source(code));
}

QString burn_result_source_message(int code)
{
    return QString::fromUtf8(message_source(code));
}

void JobResult::set_detail(const Phrase &phrase)
{
    // The text is fixed in the language of this moment, while the phrase can be put into words
    // again later. Setting both here keeps them in step.
    detail_phrase = phrase;
    detail = phrase.text();
}

QString JobResult::message() const
{
    return QCoreApplication::translate("BurnResult", result_source(*this));
}

QString JobResult::source_message() const
{
    return QString::fromUtf8(result_source(*this));
}

QString burn_result_translated(const QString &source)
{
    // The source is the lookup key and must match a marked text exactly; a text without a
    // translation comes back unchanged.
    return QCoreApplication::translate("BurnResult", source.toUtf8().constData());
}

namespace {
struct ReasonText
{
    const char *key;
    const char *text;
};

// Short enough for a status line or a table cell.
const ReasonText reason_texts[] = {
    {burn_reason::ok, QT_TRANSLATE_NOOP("BurnReason", "烧录完成")},
    {burn_reason::verified, QT_TRANSLATE_NOOP("BurnReason", "已验证新版本")},
    {burn_reason::current, QT_TRANSLATE_NOOP("BurnReason", "已是最新版本")},
    {burn_reason::cancelled, QT_TRANSLATE_NOOP("BurnReason", "已取消")},
    {burn_reason::config_unreadable, QT_TRANSLATE_NOOP("BurnReason", "升级配置无法读取")},
    {burn_reason::pack_failed, QT_TRANSLATE_NOOP("BurnReason", "组包失败")},
    {burn_reason::ack_timeout, QT_TRANSLATE_NOOP("BurnReason", "收纳盒未确认数据包")},
    {burn_reason::hung_up, QT_TRANSLATE_NOOP("BurnReason", "串口已断开，设备可能已拔出")},
    {burn_reason::port_not_open, QT_TRANSLATE_NOOP("BurnReason", "串口无法打开")},
    {burn_reason::no_device, QT_TRANSLATE_NOOP("BurnReason", "未选择设备")},
    {burn_reason::chip_no_reply, QT_TRANSLATE_NOOP("BurnReason", "收纳盒未应答芯片类型")},
    {burn_reason::announce_no_reply, QT_TRANSLATE_NOOP("BurnReason", "收纳盒未应答文件名和大小")},
    {burn_reason::file_unusable, QT_TRANSLATE_NOOP("BurnReason", "升级文件无法发送")},
    {burn_reason::not_back, QT_TRANSLATE_NOOP("BurnReason", "升级后未找到收纳盒")},
    {burn_reason::versions_unchanged, QT_TRANSLATE_NOOP("BurnReason", "升级后版本未更新")},
    {burn_reason::return_unclear, QT_TRANSLATE_NOOP("BurnReason", "无法确定回来的是哪个收纳盒")},
    {burn_reason::current_before, QT_TRANSLATE_NOOP("BurnReason", "烧录前已是新版本，无从验证")},
    {burn_reason::failed, QT_TRANSLATE_NOOP("BurnReason", "烧录失败")},
};
} // namespace

// Gives the reason a code alone can prove. The keys verified, hung_up, no_device, return_unclear
// and current_before never come from here, since several situations share one code; they have to
// be set or derived elsewhere.
QString burn_reason_for_code(int code)
{
    switch (code) {
    case burn_ok:
        return QString::fromLatin1(burn_reason::ok);
    case burn_current:
        return QString::fromLatin1(burn_reason::current);
    case burn_cancelled:
        return QString::fromLatin1(burn_reason::cancelled);
    case burn_config_error:
        return QString::fromLatin1(burn_reason::config_unreadable);
    case burn_pack_error:
        return QString::fromLatin1(burn_reason::pack_failed);
    case burn_ack_timeout:
        return QString::fromLatin1(burn_reason::ack_timeout);
    case burn_port_closed:
        return QString::fromLatin1(burn_reason::port_not_open);
    case burn_chip_type_error:
        return QString::fromLatin1(burn_reason::chip_no_reply);
    case burn_file_info_error:
        return QString::fromLatin1(burn_reason::announce_no_reply);
    case burn_file_error:
        return QString::fromLatin1(burn_reason::file_unusable);
    case burn_case_not_back:
        return QString::fromLatin1(burn_reason::not_back);
    case burn_versions_unchanged:
        return QString::fromLatin1(burn_reason::versions_unchanged);
    default:
        return QString::fromLatin1(burn_reason::failed);
    }
}

QString burn_reason_text(const QString &key)
{
    // The match is exact and case-sensitive. The fallback after the loop repeats the text of the
    // "failed" entry, so it shares that entry's translation.
    for (const ReasonText &reason : reason_texts)
        if (key == QLatin1String(reason.key))
            return QCoreApplication::translate("BurnReason", reason.text);
    return QCoreApplication::translate("BurnReason", "烧录失败");
}

QStringList burn_reason_keys()
{
    // Keys come out in table order, so a reason added to the table is listed here without further
    // change.
    QStringList keys;
    for (const ReasonText &reason : reason_texts)
        keys << QString::fromLatin1(reason.key);
    return keys;
}

QString JobResult::reason_key() const
{
    // A reason set where the failure was seen wins over everything derived. Without one, code 0
    // gives "verified" or "ok" depending on the flag, and other codes go through the mapping.
    if (!reason.isEmpty())
        return reason;
    if (ok() && verified)
        return QString::fromLatin1(burn_reason::verified);
    return burn_reason_for_code(code);
}

QString JobResult::reason_text() const
{
    return burn_reason_text(reason_key());
}

QString JobResult::status_text() const
{
    // These outcomes are no failures, so they keep their full message without the failure prefix.
    // A failure whose reason is hung_up instead reads "烧录失败：串口已断开，设备可能已拔出", whatever its code.
    if (ok() || code == burn_current || code == burn_cancelled)
        return message();
    return QCoreApplication::translate("BurnReason", "烧录失败：%1").arg(reason_text());
}
