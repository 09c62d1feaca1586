#include "burnresult.h"

#include <QCoreApplication>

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
    if (code > 0 || code < -10)
        return burn_result_messages[10];
    return burn_result_messages[-code];
}

// A verified success has its own text; every other result that of its code.
const char *result_source(const JobResult &result)
{
    return result.verified && result.ok() ? verified_message : message_source(result.code);
}
} // namespace

QString burn_result_message(int code)
{
    return QCoreApplication::translate("BurnResult", message_source(code));
}

QString burn_result_source_message(int code)
{
    return QString::fromUtf8(message_source(code));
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
    return QCoreApplication::translate("BurnResult", source.toUtf8().constData());
}
