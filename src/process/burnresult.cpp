#include "burnresult.h"

const char *const burn_result_messages[11] = {
    "烧录成功",
    "烧录失败，升级配置打开失败",
    "烧录失败，组包错误",
    "烧录失败，等待收纳盒接收超时，可能设备已断开",
    "烧录失败，串口未打开，可能设备已断开",
    "烧录失败，发送芯片类型返回错误",
    "烧录失败，发送升级文件名和大小错误",
    "烧录失败，文件错误",
    "烧录失败",
    "烧录失败",
    "烧录失败",
};

QString burn_result_message(int code)
{
    if (code > 0 || code < -10)
        return QString::fromUtf8(burn_result_messages[10]);
    return QString::fromUtf8(burn_result_messages[-code]);
}
