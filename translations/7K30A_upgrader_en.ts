<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>BurnCommand</name>
    <message>
        <source>完整烧录：按升级配置组包并发送到指定串口或全部收纳盒，多台同时进行</source>
        <translation>Full burn: build the package from the upgrade configuration and send it to the given ports or to every charging case, all at once</translation>
    </message>
    <message>
        <source>解压的升级包中的 7K30A_upg.ini</source>
        <translation>7K30A_upg.ini of the unpacked bundle</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>FILE</translation>
    </message>
    <message>
        <source>烧录找到的全部收纳盒</source>
        <translation>Burn every charging case found</translation>
    </message>
    <message>
        <source>升级配置必须是解压的升级包中的 %1 文件，而不是 %2</source>
        <translation>The upgrade configuration must be the file %1 of the unpacked bundle, not %2</translation>
    </message>
    <message>
        <source>升级配置 %1 无法读取：%2</source>
        <translation>Upgrade configuration %1 cannot be read: %2</translation>
    </message>
    <message>
        <source>升级配置 %1 不是 ini 格式</source>
        <translation>Upgrade configuration %1 is not in ini format</translation>
    </message>
    <message>
        <source>升级配置 %1 没有 [%2] 段</source>
        <translation>Upgrade configuration %1 has no [%2] section</translation>
    </message>
    <message>
        <source>缺少 --config：解压的升级包中的 %1</source>
        <translation>Missing --config: the %1 of the unpacked bundle</translation>
    </message>
    <message>
        <source>请给出 --port（可重复）或 --all，二者只能选一</source>
        <translation>Give --port (repeatable) or --all, not both</translation>
    </message>
    <message>
        <source>跳过已是最新的收纳盒：各单元版本已与升级包一致的不烧录</source>
        <translation>Skip cases that are up to date: cases whose unit versions match the bundle&apos;s are not burned</translation>
    </message>
    <message>
        <source>升级配置</source>
        <translation>Upgrade configuration</translation>
    </message>
    <message>
        <source>烧录后验证：等待收纳盒重启（最多给定秒数）并找回它，再查询各单元版本是否与升级包一致</source>
        <translation>Verify after burning: wait (at most the given seconds) for the case to restart and find it again, then check that its unit versions match the bundle</translation>
    </message>
    <message>
        <source>秒数</source>
        <translation>SECONDS</translation>
    </message>
    <message>
        <source>--verify 须为 1 到 %1 之间的秒数，而不是“%2”</source>
        <translation>--verify must be a number of seconds from 1 to %1, not &quot;%2&quot;</translation>
    </message>
    <message>
        <source>请给出 --port %1 或 --all</source>
        <translation>Give --port %1 or --all</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>PORT</translation>
    </message>
</context>
<context>
    <name>BurnFileDialog</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>×</source>
        <translation>×</translation>
    </message>
    <message>
        <source>烧录需要时间，请耐心等候</source>
        <translation>Burning takes a while, please wait</translation>
    </message>
    <message>
        <source>选择升级文件</source>
        <translation>Choose file</translation>
    </message>
    <message>
        <source>开始烧入</source>
        <translation>Burn</translation>
    </message>
    <message>
        <source>升级文件 (*.img *.bin)</source>
        <translation>Upgrade files (*.img *.bin)</translation>
    </message>
    <message>
        <source>文件路径异常！</source>
        <translation>Invalid file path!</translation>
    </message>
    <message>
        <source>初始化异常，请关掉刷新出串口后重新打开</source>
        <translation>Initialisation failed; close this, refresh the ports and open it again</translation>
    </message>
    <message>
        <source>烧录中</source>
        <translation>Burning</translation>
    </message>
</context>
<context>
    <name>BurnReason</name>
    <message>
        <source>烧录完成</source>
        <translation>Burned</translation>
    </message>
    <message>
        <source>已验证新版本</source>
        <translation>New versions confirmed</translation>
    </message>
    <message>
        <source>已是最新版本</source>
        <translation>Already up to date</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>升级配置无法读取</source>
        <translation>Upgrade configuration unreadable</translation>
    </message>
    <message>
        <source>组包失败</source>
        <translation>Package could not be built</translation>
    </message>
    <message>
        <source>收纳盒未确认数据包</source>
        <translation>The case did not acknowledge a packet</translation>
    </message>
    <message>
        <source>串口已断开，设备可能已拔出</source>
        <translation>Port hung up; the case may have been unplugged</translation>
    </message>
    <message>
        <source>串口无法打开</source>
        <translation>Port cannot be opened</translation>
    </message>
    <message>
        <source>未选择设备</source>
        <translation>No device chosen</translation>
    </message>
    <message>
        <source>收纳盒未应答芯片类型</source>
        <translation>The case did not answer the chip type</translation>
    </message>
    <message>
        <source>收纳盒未应答文件名和大小</source>
        <translation>The case did not answer the file announcement</translation>
    </message>
    <message>
        <source>升级文件无法发送</source>
        <translation>Upgrade file cannot be sent</translation>
    </message>
    <message>
        <source>升级后未找到收纳盒</source>
        <translation>Case not found after the upgrade</translation>
    </message>
    <message>
        <source>升级后版本未更新</source>
        <translation>Versions unchanged after the upgrade</translation>
    </message>
    <message>
        <source>烧录失败</source>
        <translation>Burn failed</translation>
    </message>
    <message>
        <source>烧录失败：%1</source>
        <translation>Burn failed: %1</translation>
    </message>
    <message>
        <source>无法确定回来的是哪个收纳盒</source>
        <translation>unclear which case came back</translation>
    </message>
    <message>
        <source>烧录前已是新版本，无从验证</source>
        <translation>up to date before the burn: nothing proved</translation>
    </message>
</context>
<context>
    <name>BurnResult</name>
    <message>
        <source>烧录成功</source>
        <translation>Burn succeeded</translation>
    </message>
    <message>
        <source>烧录失败，升级配置打开失败</source>
        <translation>Burn failed: the upgrade configuration could not be opened</translation>
    </message>
    <message>
        <source>烧录失败，组包错误</source>
        <translation>Burn failed: the package could not be built</translation>
    </message>
    <message>
        <source>烧录失败，等待收纳盒接收超时，可能设备已断开</source>
        <translation>Burn failed: the charging case stopped answering; it may have been disconnected</translation>
    </message>
    <message>
        <source>烧录失败，串口未打开，可能设备已断开</source>
        <translation>Burn failed: the serial port is not open; the device may have been disconnected</translation>
    </message>
    <message>
        <source>烧录失败，发送芯片类型返回错误</source>
        <translation>Burn failed: the chip type was not acknowledged</translation>
    </message>
    <message>
        <source>烧录失败，发送升级文件名和大小错误</source>
        <translation>Burn failed: the file name and size were not acknowledged</translation>
    </message>
    <message>
        <source>烧录失败，文件错误</source>
        <translation>Burn failed: file error</translation>
    </message>
    <message>
        <source>烧录失败</source>
        <translation>Burn failed</translation>
    </message>
    <message>
        <source>烧录已取消</source>
        <translation>Burn cancelled</translation>
    </message>
    <message>
        <source>已是最新版本，未烧录</source>
        <translation>Already up to date, not burned</translation>
    </message>
    <message>
        <source>升级后版本未更新</source>
        <translation>Versions unchanged after the upgrade</translation>
    </message>
    <message>
        <source>升级后未找到收纳盒</source>
        <translation>Case not found after the upgrade</translation>
    </message>
    <message>
        <source>烧录成功，已验证</source>
        <translation>Burn succeeded, verified</translation>
    </message>
    <message>
        <source>升级后无法确定回来的收纳盒</source>
        <translation>Unclear which case came back after the upgrade</translation>
    </message>
    <message>
        <source>烧录成功，烧录前已是新版本，未验证</source>
        <translation>Burn succeeded; up to date before the burn, not verified</translation>
    </message>
</context>
<context>
    <name>BurnRun</name>
    <message>
        <source>烧录记录未能写入数据库：%1</source>
        <translation>The burn history could not be written to its database: %1</translation>
    </message>
    <message>
        <source>%1 条烧录记录未能保存（数据库和暂存文件均不可用），序列号：%2</source>
        <translation>%1 burn history rows could not be kept (neither the database nor the journal took them), serial numbers: %2</translation>
    </message>
    <message>
        <source>暂存文件中还有 %1 条记录未写回数据库，下次连接数据库时继续</source>
        <translation>%1 journal entries are not yet written back to the database; the next connection goes on</translation>
    </message>
</context>
<context>
    <name>Cli</name>
    <message>
        <source>%1 与 %2 是同一个收纳盒（序列号 %3），只在 %2 上烧录</source>
        <translation>%1 and %2 are the same charging case (serial number %3); burning it on %2 only</translation>
    </message>
    <message>
        <source>未找到设备</source>
        <translation>No device found</translation>
    </message>
    <message>
        <source>串口 %1 不存在</source>
        <translation>Port %1 does not exist</translation>
    </message>
    <message>
        <source>串口 %1 无法打开：%2</source>
        <translation>Port %1 cannot be opened: %2</translation>
    </message>
    <message>
        <source>%1 个收纳盒报告同一序列号 %2（%3），每个都会烧录</source>
        <translation>%1 cases report the same serial number %2 (%3); each of them is burned</translation>
    </message>
</context>
<context>
    <name>Command</name>
    <message>
        <source>界面文字的语言：zh_CN 或 en（默认：设置中的 app/language）</source>
        <translation>Language of the texts: zh_CN or en (default: app/language of the settings)</translation>
    </message>
    <message>
        <source>工具设置文件（默认：当前目录下的 ini/7K30A_upgrader.ini）</source>
        <translation>Settings file (default: ini/7K30A_upgrader.ini under the current folder)</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>FILE</translation>
    </message>
    <message>
        <source>日志文件，只追加（默认：当前目录下的 upgrader-cli.log）</source>
        <translation>Log file, appended to (default: upgrader-cli.log in the current folder)</translation>
    </message>
    <message>
        <source>标准输出只写 JSON 行，每行一个对象</source>
        <translation>Write JSON lines on standard output, one object per line</translation>
    </message>
    <message>
        <source>显示帮助</source>
        <translation>Show this help</translation>
    </message>
    <message>
        <source>显示版本</source>
        <translation>Show the version</translation>
    </message>
    <message>
        <source>用法：%1 &lt;命令&gt; [选项]</source>
        <translation>Usage: %1 &lt;command&gt; [options]</translation>
    </message>
    <message>
        <source>命令：</source>
        <translation>Commands:</translation>
    </message>
    <message>
        <source>每个命令的选项：%1 &lt;命令&gt; --help</source>
        <translation>Options of a command: %1 &lt;command&gt; --help</translation>
    </message>
    <message>
        <source>用法见 %1 --help</source>
        <translation>See %1 --help</translation>
    </message>
    <message>
        <source>串口：系统串口名（ttyUSB0、COM3）或设备路径；可重复</source>
        <translation>Port: a system port name (ttyUSB0, COM3) or a device path; repeatable</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>PORT</translation>
    </message>
    <message>
        <source>多余的参数：%1</source>
        <translation>Unexpected argument: %1</translation>
    </message>
    <message>
        <source>--lang 只能是 %1，不能是 %2</source>
        <translation>--lang must be one of %1, not %2</translation>
    </message>
    <message>
        <source>未知的命令：%1</source>
        <translation>Unknown command: %1</translation>
    </message>
    <message>
        <source>未知的选项“%1”。</source>
        <translation>Unknown option &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>未知的选项：%1。</source>
        <translation>Unknown options: %1.</translation>
    </message>
    <message>
        <source>选项“%1”后缺少值。</source>
        <translation>Missing value after &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>选项“%1”不带值。</source>
        <translation>Unexpected value after &apos;%1&apos;.</translation>
    </message>
    <message>
        <source>日志文件</source>
        <translation>Log file</translation>
    </message>
    <message>
        <source>%1 %2 所在的文件夹 %3 不存在</source>
        <translation>%1 %2: the folder %3 does not exist</translation>
    </message>
    <message>
        <source>%1 %2 无法写入：%3</source>
        <translation>%1 %2 cannot be written: %3</translation>
    </message>
    <message>
        <source>设置文件</source>
        <translation>Settings file</translation>
    </message>
    <message>
        <source>%1 %2 无法读取：%3</source>
        <translation>%1 %2 cannot be read: %3</translation>
    </message>
    <message>
        <source>%1 %2 不是 UTF-8 文本</source>
        <translation>%1 %2 is not UTF-8 text</translation>
    </message>
    <message>
        <source>%1 %2 不存在</source>
        <translation>%1 %2 does not exist</translation>
    </message>
    <message>
        <source>%1 %2 是文件夹，不是文件</source>
        <translation>%1 %2 is a folder, not a file</translation>
    </message>
    <message>
        <source>%1 %2 是循环的符号链接</source>
        <translation>%1 %2 is a symbolic link that loops</translation>
    </message>
    <message>
        <source>%1 %2 不是普通文件</source>
        <translation>%1 %2 is not a regular file</translation>
    </message>
    <message>
        <source>设置文件 %1 不存在，使用默认设置</source>
        <translation>The settings file %1 does not exist; the defaults are used</translation>
    </message>
    <message>
        <source>语言</source>
        <translation>LANG</translation>
    </message>
</context>
<context>
    <name>CurrentVersions</name>
    <message>
        <source>%1 不在位</source>
        <translation>%1 absent</translation>
    </message>
    <message>
        <source>%1 为 %2，应为 %3</source>
        <translation>%1 %2, want %3</translation>
    </message>
    <message>
        <source>没有单元版本块（0xA5）</source>
        <translation>no unit version block (0xA5)</translation>
    </message>
    <message>
        <source>版本块未报告任何单元</source>
        <translation>the version block reports no unit</translation>
    </message>
    <message>
        <source>；</source>
        <translation>; </translation>
    </message>
</context>
<context>
    <name>DeviceJob</name>
    <message>
        <source>等待收纳盒重启后验证</source>
        <translation>Waiting for the case to restart to verify</translation>
    </message>
    <message>
        <source>升级配置“%1”不存在</source>
        <translation>upgrade configuration &quot;%1&quot; does not exist</translation>
    </message>
    <message>
        <source>升级后等待收纳盒 %1 时已取消</source>
        <translation>cancelled while waiting for the case %1 after the upgrade</translation>
    </message>
    <message>
        <source>升级后 %3 秒内收纳盒 %1 未在 %2 上应答</source>
        <translation>case %1 did not answer on %2 within %3 s after the upgrade</translation>
    </message>
    <message>
        <source>（回到 %1）</source>
        <translation> (came back on %1)</translation>
    </message>
    <message>
        <source>升级后有 %1 个序列号为 %2 的收纳盒回来（%3），无法确定烧录的是哪一个</source>
        <translation>%1 cases with serial number %2 came back after the upgrade (%3): which one was burned cannot be told</translation>
    </message>
    <message>
        <source>升级后序列号为 %1 的收纳盒出现在 %2，同一序列号还有 %3 个烧录在等待，无法确定它是否为 %4 上烧录的那一个</source>
        <translation>after the upgrade a case with serial number %1 turned up on %2 while %3 more burns wait for that serial number; whether it is the one burned on %4 cannot be told</translation>
    </message>
    <message>
        <source>烧录前已是新版本（%1），收纳盒未离开 %2，无从验证</source>
        <translation>up to date before the burn (%1) and the case never left %2: nothing proved</translation>
    </message>
</context>
<context>
    <name>DeviceUpgrade</name>
    <message>
        <source>烧录进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>升级配置“%1”无法读取</source>
        <translation>upgrade configuration &quot;%1&quot; cannot be read</translation>
    </message>
    <message>
        <source>升级配置“%1”无法读取：%2</source>
        <translation>upgrade configuration &quot;%1&quot; cannot be read: %2</translation>
    </message>
    <message>
        <source>未选择设备</source>
        <translation>No device chosen</translation>
    </message>
    <message>
        <source>在 %1 上查询各单元版本时已取消</source>
        <translation>cancelled on %1 while asking for the unit versions</translation>
    </message>
    <message>
        <source>“%2”的 %1 升级包：%3</source>
        <translation>%1 package of &quot;%2&quot;: %3</translation>
    </message>
    <message>
        <source>没有要发送的文件</source>
        <translation>no file to send</translation>
    </message>
    <message>
        <source>串口 %1 未打开：%2</source>
        <translation>port %1 is not open: %2</translation>
    </message>
    <message>
        <source>“%1”的文件名按 UTF-8 为 %2 字节；通告只能携带 1 到 %3 字节，且不能是 %4 字节</source>
        <translation>the name of &quot;%1&quot; is %2 bytes in UTF-8; the announcement carries 1 to %3 bytes, and not %4</translation>
    </message>
    <message>
        <source>“%1”不是文件</source>
        <translation>&quot;%1&quot; is not a file</translation>
    </message>
    <message>
        <source>“%1”无法读取</source>
        <translation>&quot;%1&quot; cannot be read</translation>
    </message>
    <message>
        <source>“%1”超过 %2 字节，即通告能携带的最大值</source>
        <translation>&quot;%1&quot; has more than %2 bytes, the most an announcement carries</translation>
    </message>
    <message>
        <source>；串口已断开</source>
        <translation>; the port hung up</translation>
    </message>
    <message>
        <source>在 %1 上发送芯片类型时已取消</source>
        <translation>cancelled on %1 during the chip type handshake</translation>
    </message>
    <message>
        <source>%1 上 %2 毫秒内芯片类型（0xA1）无应答，已发送 %3 次%4</source>
        <translation>no reply to the chip type (0xA1) on %1 within %2 ms, sent %3 times%4</translation>
    </message>
    <message>
        <source>在 %1 上通告文件名和大小时已取消</source>
        <translation>cancelled on %1 during the announcement</translation>
    </message>
    <message>
        <source>%3 上 %4 毫秒内 %1（%2 字节）的通告（0xA2）无应答，已发送 %5 次%6</source>
        <translation>no reply to the announcement (0xA2) of %1, %2 bytes, on %3 within %4 ms, sent %5 times%6</translation>
    </message>
    <message>
        <source>第 %1/%2 包</source>
        <translation>packet %1 of %2</translation>
    </message>
    <message>
        <source>在 %1 上发送%2之前已取消</source>
        <translation>cancelled on %1 before %2</translation>
    </message>
    <message>
        <source>发送%2之前串口 %1 已断开</source>
        <translation>port %1 hung up before %2 was sent</translation>
    </message>
    <message>
        <source>在 %1 上等待%2的确认时已取消</source>
        <translation>cancelled on %1 waiting for the acknowledgement of %2</translation>
    </message>
    <message>
        <source>等待%2的确认时串口 %1 已断开</source>
        <translation>port %1 hung up waiting for the acknowledgement of %2</translation>
    </message>
    <message>
        <source>%2 上 %3 秒内未收到%1的确认（已重发一次）</source>
        <translation>no acknowledgement of %1 on %2 within %3 s, after one resend</translation>
    </message>
    <message>
        <source>没有升级配置：升级包文件夹未知</source>
        <translation>no upgrade configuration: the bundle folder is unknown</translation>
    </message>
    <message>
        <source>%1 第 %2 个词</source>
        <translation>%1 word %2</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
</context>
<context>
    <name>FoundDevice</name>
    <message>
        <source>%1（序列号重复）</source>
        <translation>%1 (duplicate serial number)</translation>
    </message>
</context>
<context>
    <name>HistoryCommand</name>
    <message>
        <source>序列号含有此文字（不分大小写）</source>
        <translation>Serial number contains this text (any case)</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>SERIAL</translation>
    </message>
    <message>
        <source>从这一天（本地时间）开始</source>
        <translation>From this day on (local time)</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>FILE</translation>
    </message>
    <message>
        <source>--since 须是 YYYY-MM-DD 形式的日期，而不是 %1</source>
        <translation>--since must be a date as YYYY-MM-DD, not %1</translation>
    </message>
    <message>
        <source>已导出 %1 条记录到 %2</source>
        <translation>Exported %1 records to %2</translation>
    </message>
    <message>
        <source>烧录记录无法读取或导出：%1</source>
        <translation>The burn history cannot be read or exported: %1</translation>
    </message>
    <message>
        <source>烧录记录：按序列号、日期和结果筛选，可导出为 CSV 或统计</source>
        <translation>Burn history: filter by serial number, date and result; export as CSV or summarise</translation>
    </message>
    <message>
        <source>型号含有此文字（不分大小写）</source>
        <translation>Model contains this text (any case)</translation>
    </message>
    <message>
        <source>型号</source>
        <translation>MODEL</translation>
    </message>
    <message>
        <source>只看这个工位</source>
        <translation>Only this station</translation>
    </message>
    <message>
        <source>工位</source>
        <translation>STATION</translation>
    </message>
    <message>
        <source>到这一天（本地时间，含这一天）为止</source>
        <translation>Up to and including this day (local time)</translation>
    </message>
    <message>
        <source>统计：烧录次数、成功、失败、中断、取消、直通率和最终良率</source>
        <translation>Summary: burns, successes, failures, interrupted, cancelled, first-pass and final yield</translation>
    </message>
    <message>
        <source>--until 须是 YYYY-MM-DD 形式的日期，而不是 %1</source>
        <translation>--until must be a date as YYYY-MM-DD, not %1</translation>
    </message>
    <message>
        <source>--csv 与 --summary 不能同时使用</source>
        <translation>--csv and --summary cannot be used together</translation>
    </message>
    <message>
        <source>不能导出到 %1：%2</source>
        <translation>Cannot export to %1: %2</translation>
    </message>
    <message>
        <source>还没有烧录记录（没有 %1），未导出</source>
        <translation>No burn history yet (no %1); nothing exported</translation>
    </message>
    <message>
        <source>还没有烧录记录（没有 %1）</source>
        <translation>No burn history yet (no %1)</translation>
    </message>
    <message>
        <source>烧录记录无法统计：%1</source>
        <translation>The burn history cannot be summarised: %1</translation>
    </message>
    <message>
        <source>烧录 %1  成功 %2  失败 %3  中断 %4  取消 %5  已是最新 %6</source>
        <translation>Burns %1  succeeded %2  failed %3  interrupted %4  cancelled %5  current %6</translation>
    </message>
    <message>
        <source>烧录的盒子 %1  直通率 %2  最终良率 %3</source>
        <translation>Cases burned %1  first-pass yield %2  final yield %3</translation>
    </message>
    <message>
        <source>%1  成功 %2  失败 %3</source>
        <translation>%1  succeeded %2  failed %3</translation>
    </message>
    <message>
        <source>%1  烧录 %2  良率 %3  用时中位数 %4 秒</source>
        <translation>%1  burns %2  yield %3  median %4 s</translation>
    </message>
    <message>
        <source>CSV 第一行用各语言相同的列键（started_at、result、code…），而不是列名</source>
        <translation>Start the CSV with column keys that are the same in every language (started_at, result, code…) instead of column names</translation>
    </message>
    <message>
        <source>--by %1 只与 --summary 一起用</source>
        <translation>--by %1 works only together with --summary</translation>
    </message>
    <message>
        <source>--csv-keys 只与 --csv 一起用</source>
        <translation>--csv-keys works only together with --csv</translation>
    </message>
    <message>
        <source>--result 只能是 ok、failed、cancelled、interrupted、running 或 current，而不是 %1</source>
        <translation>--result must be ok, failed, cancelled, interrupted, running or current, not %1</translation>
    </message>
    <message>
        <source>只看此结果的烧录：ok（成功）、failed（失败，不含取消）、cancelled（取消）、interrupted（中断）、running（烧录中）或 current（已是最新）</source>
        <translation>Only burns with this outcome: ok, failed (cancels not included), cancelled, interrupted, running or current</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>OUTCOME</translation>
    </message>
    <message>
        <source>统计按 day（日）、station（工位）、message（失败信息）或 reason（失败原因）分组列出</source>
        <translation>List the summary by day, station, message or reason (of the failures)</translation>
    </message>
    <message>
        <source>分组</source>
        <translation>GROUP</translation>
    </message>
    <message>
        <source>导出到此 CSV 文件，不在标准输出列出；“-”写到标准输出</source>
        <translation>Export to this CSV file instead of listing on standard output; “-” writes to standard output</translation>
    </message>
    <message>
        <source>--by 只能是 day、station、message 或 reason，而不是 %1</source>
        <translation>--by must be day, station, message or reason, not %1</translation>
    </message>
    <message>
        <source>烧录记录无法导出：标准输出不可写</source>
        <translation>The burn history cannot be exported: standard output cannot be written</translation>
    </message>
    <message>
        <source>（原因未记录）</source>
        <translation>(reason not recorded)</translation>
    </message>
</context>
<context>
    <name>HistoryDriver</name>
    <message>
        <source>Qt 的 SQLite 驱动未安装：程序目录下缺少 %1</source>
        <translation>the SQLite driver of Qt is not installed: %1 is missing from the program&apos;s folder</translation>
    </message>
    <message>
        <source>Qt 的 PostgreSQL 驱动未安装：程序目录下缺少 %1</source>
        <translation>the PostgreSQL driver of Qt is not installed: %1 is missing from the program&apos;s folder</translation>
    </message>
    <message>
        <source>Qt 的 SQLite 驱动未安装：请安装 %1</source>
        <translation>the SQLite driver of Qt is not installed: install %1</translation>
    </message>
    <message>
        <source>Qt 的 PostgreSQL 驱动未安装：请安装 %1</source>
        <translation>the PostgreSQL driver of Qt is not installed: install %1</translation>
    </message>
    <message>
        <source>Qt 的 SQL 驱动 %1 未安装</source>
        <translation>the Qt SQL driver %1 is not installed</translation>
    </message>
</context>
<context>
    <name>HistoryModel</name>
    <message>
        <source>中断</source>
        <translation>Interrupted</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Succeeded</translation>
    </message>
    <message>
        <source>失败 (%1)</source>
        <translation>Failed (%1)</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>工位</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>型号</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>固件版本</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>模式</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>升级包</source>
        <translation>Package</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>信息</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>用时(秒)</source>
        <translation>Seconds</translation>
    </message>
    <message>
        <source>详情</source>
        <translation>Detail</translation>
    </message>
    <message>
        <source>包大小(字节)</source>
        <translation>Size (bytes)</translation>
    </message>
    <message>
        <source>SHA-256</source>
        <translation>SHA-256</translation>
    </message>
    <message>
        <source>单元版本</source>
        <translation>Unit versions</translation>
    </message>
    <message>
        <source>结束时间</source>
        <translation>Finished</translation>
    </message>
    <message>
        <source>编号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>已是最新</source>
        <translation>Up to date</translation>
    </message>
    <message>
        <source>成功，已验证</source>
        <translation>Succeeded, verified</translation>
    </message>
    <message>
        <source>烧录后单元版本</source>
        <translation>Unit versions after burning</translation>
    </message>
    <message>
        <source>代码</source>
        <translation>Code</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>烧录中</source>
        <translation>Running</translation>
    </message>
    <message>
        <source>结果键</source>
        <translation>Outcome key</translation>
    </message>
    <message>
        <source>原因</source>
        <translation>Reason</translation>
    </message>
</context>
<context>
    <name>HistoryWindow</name>
    <message>
        <source>烧录记录</source>
        <translation>Burn history</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>型号</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>全部</source>
        <translation>All</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Succeeded</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>中断</source>
        <translation>Interrupted</translation>
    </message>
    <message>
        <source>日期</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>查询</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>导出 CSV</source>
        <translation>Export CSV</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>至</source>
        <translation>to</translation>
    </message>
    <message>
        <source>共 %1 条记录</source>
        <translation>%1 records</translation>
    </message>
    <message>
        <source>读取记录失败：%1</source>
        <translation>Reading the records failed: %1</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV files (*.csv)</translation>
    </message>
    <message>
        <source>导出失败：%1</source>
        <translation>Export failed: %1</translation>
    </message>
    <message>
        <source>已导出 %1 条记录到 %2</source>
        <translation>Exported %1 records to %2</translation>
    </message>
    <message>
        <source>记录数据库不可用，新记录暂存在待写文件中：%1</source>
        <translation>The history database is unavailable; new records are kept in the pending file: %1</translation>
    </message>
    <message>
        <source>已是最新</source>
        <translation>Up to date</translation>
    </message>
    <message>
        <source>工位</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>取消导出</source>
        <translation>Cancel export</translation>
    </message>
    <message>
        <source>已导出 %v 条</source>
        <translation>%v exported</translation>
    </message>
    <message>
        <source>记录</source>
        <translation>Records</translation>
    </message>
    <message>
        <source>统计</source>
        <translation>Statistics</translation>
    </message>
    <message>
        <source>数据库暂时无法访问，仍在等待回应…</source>
        <translation>The database is not reachable yet; still waiting for it…</translation>
    </message>
    <message>
        <source>分组</source>
        <translation>Group</translation>
    </message>
    <message>
        <source>项目</source>
        <translation>Item</translation>
    </message>
    <message>
        <source>数值</source>
        <translation>Value</translation>
    </message>
    <message>
        <source>复制数据</source>
        <translation>Copy figures</translation>
    </message>
    <message>
        <source>查询中…</source>
        <translation>Searching…</translation>
    </message>
    <message>
        <source>还没有烧录记录</source>
        <translation>No burn history yet</translation>
    </message>
    <message>
        <source>数据库暂时无法访问，%1 秒后重试：%2</source>
        <translation>The database is not reachable yet; trying again in %1 s: %2</translation>
    </message>
    <message>
        <source>统计失败：%1</source>
        <translation>Statistics failed: %1</translation>
    </message>
    <message>
        <source>烧录 %1 次：成功 %2，失败 %3，中断 %4，取消 %5，已是最新 %6。烧录过的盒子 %7 个，直通率 %8，最终良率 %9。</source>
        <translation>%1 burns: %2 succeeded, %3 failed, %4 interrupted, %5 cancelled, %6 current. %7 cases burned, first-pass yield %8, final yield %9.</translation>
    </message>
    <message>
        <source>每日成功与失败</source>
        <translation>Successes and failures per day</translation>
    </message>
    <message>
        <source>每日成功与失败（%1 至 %2）</source>
        <translation>Successes and failures per day (%1 to %2)</translation>
    </message>
    <message>
        <source>失败原因</source>
        <translation>Failures by cause</translation>
    </message>
    <message>
        <source>合计</source>
        <translation>Total</translation>
    </message>
    <message>
        <source>烧录</source>
        <translation>Burns</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>烧录过的盒子</source>
        <translation>Cases burned</translation>
    </message>
    <message>
        <source>直通率</source>
        <translation>First-pass yield</translation>
    </message>
    <message>
        <source>最终良率</source>
        <translation>Final yield</translation>
    </message>
    <message>
        <source>工位 %1</source>
        <translation>Station %1</translation>
    </message>
    <message>
        <source>良率</source>
        <translation>Yield</translation>
    </message>
    <message>
        <source>用时中位数(秒)</source>
        <translation>Median (s)</translation>
    </message>
    <message>
        <source>已复制 %1 行统计数据</source>
        <translation>Copied %1 rows of figures</translation>
    </message>
    <message>
        <source>正在导出到 %1…</source>
        <translation>Exporting to %1…</translation>
    </message>
    <message>
        <source>烧录中</source>
        <translation>Running</translation>
    </message>
    <message>
        <source>（原因未记录）</source>
        <translation>(reason not recorded)</translation>
    </message>
    <message>
        <source>失败信息</source>
        <translation>Failure message</translation>
    </message>
</context>
<context>
    <name>ListCommand</name>
    <message>
        <source>列出接入的收纳盒：串口、型号、固件版本、序列号和各单元版本</source>
        <translation>List the attached charging cases: port, model, firmware, serial number and unit versions</translation>
    </message>
</context>
<context>
    <name>Log</name>
    <message>
        <source>日志 %1 无法移到 %2（%3），继续追加到原文件</source>
        <translation>The log %1 cannot be moved to %2 (%3); it is appended to as it is</translation>
    </message>
</context>
<context>
    <name>MainWindowWidget</name>
    <message>
        <source>Widget</source>
        <translation>Widget</translation>
    </message>
    <message>
        <source>×</source>
        <translation>×</translation>
    </message>
    <message>
        <source>━</source>
        <translation>━</translation>
    </message>
    <message>
        <source>等待操作中</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>升级配置</source>
        <translation>Config</translation>
    </message>
    <message>
        <source>开始烧录</source>
        <translation>Burn</translation>
    </message>
    <message>
        <source>进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>可用设备</source>
        <translation>Devices</translation>
    </message>
    <message>
        <source>状态：</source>
        <translation>State:</translation>
    </message>
    <message>
        <source>设备类型：</source>
        <translation>Type:</translation>
    </message>
    <message>
        <source>待刷新</source>
        <translation>Refresh first</translation>
    </message>
    <message>
        <source>产品型号：</source>
        <translation>Model:</translation>
    </message>
    <message>
        <source>设备序列号：</source>
        <translation>Serial no.:</translation>
    </message>
    <message>
        <source>TX1版本号：</source>
        <translation>TX1:</translation>
    </message>
    <message>
        <source>TX2版本号：</source>
        <translation>TX2:</translation>
    </message>
    <message>
        <source>RX版本号：</source>
        <translation>RX:</translation>
    </message>
    <message>
        <source>BOX版本号：</source>
        <translation>BOX:</translation>
    </message>
    <message>
        <source>TX1 RTX：</source>
        <translation>TX1 RTX:</translation>
    </message>
    <message>
        <source>TX2 RTX：</source>
        <translation>TX2 RTX:</translation>
    </message>
    <message>
        <source>RX RTX：</source>
        <translation>RX RTX:</translation>
    </message>
    <message>
        <source>flash固件版本号：</source>
        <translation>Flash firmware:</translation>
    </message>
    <message>
        <source>?</source>
        <translation>?</translation>
    </message>
    <message>
        <source>VantorelTool_V1.0.0_20201210</source>
        <translation>VantorelTool_V1.0.0_20201210</translation>
    </message>
    <message>
        <source>查看使用帮助</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>关闭软件</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>最小化</source>
        <translation>Minimise</translation>
    </message>
    <message>
        <source>刷新设备</source>
        <translation>Refresh devices</translation>
    </message>
    <message>
        <source>历史记录</source>
        <translation>History</translation>
    </message>
    <message>
        <source>查看烧录历史</source>
        <translation>Show the burn history</translation>
    </message>
    <message>
        <source>烧录历史暂存于 %1</source>
        <translation>Burn history kept in %1</translation>
    </message>
    <message>
        <source>正在烧录，确定退出？</source>
        <translation>A burn is running. Quit anyway?</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>刷新中</source>
        <translation>Refreshing</translation>
    </message>
    <message>
        <source>刷新超时或无设备接入，未获得有效设备信息</source>
        <translation>Refresh timed out or no device attached; no device information</translation>
    </message>
    <message>
        <source>刷新完成</source>
        <translation>Refresh done</translation>
    </message>
    <message>
        <source>刷新成功，共刷到%1个设备</source>
        <translation>Refresh succeeded: %1 device(s) found</translation>
    </message>
    <message>
        <source>选择升级配置文件</source>
        <translation>Choose the upgrade configuration</translation>
    </message>
    <message>
        <source>升级配置文件 (*.ini)</source>
        <translation>Upgrade configuration (*.ini)</translation>
    </message>
    <message>
        <source>文件选择失败, 请确认已经选择好文件</source>
        <translation>No file chosen; please choose a file</translation>
    </message>
    <message>
        <source>文件选择失败</source>
        <translation>No file chosen</translation>
    </message>
    <message>
        <source>文件选择错误，请正确选择解压的升级包中的7K30A_upg.ini文件以确保升级配置正确</source>
        <translation>Wrong file: choose 7K30A_upg.ini in the unpacked upgrade bundle so that the upgrade is configured correctly</translation>
    </message>
    <message>
        <source>文件选择错误</source>
        <translation>Wrong file</translation>
    </message>
    <message>
        <source>文件选择成功</source>
        <translation>File chosen</translation>
    </message>
    <message>
        <source>，耗时 %1 秒, 等待收纳盒升级</source>
        <translation> in %1 s; the charging case now upgrades itself</translation>
    </message>
    <message>
        <source>，过程耗时 %1 秒, 请重新升级</source>
        <translation> after %1 s; please burn again</translation>
    </message>
    <message>
        <source>烧录中</source>
        <translation>Burning</translation>
    </message>
    <message>
        <source>收纳盒</source>
        <translation>Charging case</translation>
    </message>
    <message>
        <source>使用方法和错误提示(可滚动):</source>
        <translation>How to use, and error messages (scrollable):</translation>
    </message>
    <message>
        <source>多机烧录</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>同时烧录多个收纳盒</source>
        <translation>Burn several charging cases at once</translation>
    </message>
    <message>
        <source>%1 条烧录记录未能保存，序列号：%2</source>
        <translation>%1 burn history rows could not be kept, serial numbers: %2</translation>
    </message>
    <message>
        <source>%1 个收纳盒报告此序列号：%2</source>
        <translation>%1 cases report this serial number: %2</translation>
    </message>
    <message>
        <source>1. 点击“刷新”，在列表中选择要升级的收纳盒。
2. 点击“升级配置”，选择解压后的升级包中的 7K30A_upg.ini。
3. 点击“开始烧录”，等待进度条走完。成功后收纳盒会重启以完成升级，稍后再点“刷新”即可看到新版本。
4. 失败时状态栏写明原因；把鼠标移到状态栏上可看到详情。请检查连接后重新烧录。
5. “多机烧录”可同时烧录多个收纳盒。</source>
        <translation>1. Click &quot;Refresh&quot; and choose the charging case to upgrade in the list.
2. Click &quot;Config&quot; and choose 7K30A_upg.ini in the unpacked upgrade bundle.
3. Click &quot;Burn&quot; and wait for the progress bar to finish. After a good burn the case restarts to apply the upgrade; click &quot;Refresh&quot; a little later to see its new versions.
4. On a failure the status line says why; hover over it for the details. Check the connection and burn again.
5. &quot;Station&quot; burns several charging cases at once.</translation>
    </message>
    <message>
        <source>，耗时 %1 秒；收纳盒升级中，预计 %2 后可刷新查看新版本</source>
        <translation> in %1 s; the case is applying it: refresh after %2 to see its new versions</translation>
    </message>
    <message>
        <source>，过程耗时 %1 秒，请重新升级</source>
        <translation> after %1 s; please burn again</translation>
    </message>
    <message>
        <source>收纳盒 %1 已回来，现在的版本：TX1 %2，TX2 %3，RX %4，收纳盒 %5</source>
        <translation>Case %1 is back with TX1 %2, TX2 %3, RX %4, BOX %5</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
</context>
<context>
    <name>Output</name>
    <message>
        <source>%1  型号 %2  固件 %3  序列号 %4  TX1 %5  TX2 %6  RX %7  BOX %8</source>
        <translation>%1  model %2  firmware %3  serial %4  TX1 %5  TX2 %6  RX %7  BOX %8</translation>
    </message>
    <message>
        <source>（%1）</source>
        <translation> (%1)</translation>
    </message>
    <message>
        <source>%1：%2，耗时 %3 秒</source>
        <translation>%1: %2, %3 s</translation>
    </message>
    <message>
        <source>%1 个成功，%2 个失败</source>
        <translation>%1 succeeded, %2 failed</translation>
    </message>
    <message>
        <source>%1 个成功，%2 个已是最新，%3 个失败</source>
        <translation>%1 succeeded, %2 up to date, %3 failed</translation>
    </message>
    <message>
        <source>（序列号重复）</source>
        <translation>(duplicate serial number)</translation>
    </message>
</context>
<context>
    <name>SendCommand</name>
    <message>
        <source>直接烧录：把一个 .img 或 .bin 文件原样发送到指定串口</source>
        <translation>Direct burn: send one .img or .bin file unchanged to the given ports</translation>
    </message>
    <message>
        <source>要发送的文件（路径须含 7K30，扩展名 .img 或 .bin）</source>
        <translation>The file to send (its path must contain 7K30; .img or .bin)</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>FILE</translation>
    </message>
    <message>
        <source>文件路径须含 %1：%2</source>
        <translation>The file path must contain %1: %2</translation>
    </message>
    <message>
        <source>文件须是 .img 或 .bin：%1</source>
        <translation>The file must be .img or .bin: %1</translation>
    </message>
    <message>
        <source>文件 %1 不存在</source>
        <translation>File %1 does not exist</translation>
    </message>
    <message>
        <source>文件 %1 无法读取：%2</source>
        <translation>File %1 cannot be read: %2</translation>
    </message>
    <message>
        <source>请给出一个要发送的文件，而不是 %1 个</source>
        <translation>Give one file to send, not %1</translation>
    </message>
    <message>
        <source>请用 --port 给出串口（可重复）</source>
        <translation>Give the ports with --port (repeatable)</translation>
    </message>
</context>
<context>
    <name>Station</name>
    <message>
        <source>（先前取自 %1 上同一序列号的收纳盒）</source>
        <translation> (taken before from the case with the same serial number on %1)</translation>
    </message>
</context>
<context>
    <name>StationCases</name>
    <message>
        <source>重复序列号，待确认</source>
        <translation>duplicate serial number: not burned automatically</translation>
    </message>
</context>
<context>
    <name>StationCommand</name>
    <message>
        <source>无窗口的工位：列出已连接的收纳盒，自动模式下烧录新插入的，可经 HTTP 接受命令</source>
        <translation>A station without a window: lists the attached cases, burns newly plugged-in ones in automatic mode, takes commands over HTTP</translation>
    </message>
    <message>
        <source>解压的升级包中的 7K30A_upg.ini</source>
        <translation>7K30A_upg.ini of the unpacked bundle</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>FILE</translation>
    </message>
    <message>
        <source>自动模式：新插入的收纳盒自动烧录一次；拔出后再插入会再次烧录</source>
        <translation>Automatic mode: each newly plugged-in case is burned once; pulled out and plugged in again, it is burned again</translation>
    </message>
    <message>
        <source>跳过已是最新的收纳盒：各单元版本已与升级包一致的不烧录</source>
        <translation>Skip cases that are up to date: cases whose unit versions match the bundle&apos;s are not burned</translation>
    </message>
    <message>
        <source>烧录后验证：等待收纳盒重启（最多给定秒数）并找回它，再查询各单元版本是否与升级包一致</source>
        <translation>Verify after burning: wait (at most the given seconds) for the case to restart and find it again, then check that its unit versions match the bundle</translation>
    </message>
    <message>
        <source>秒数</source>
        <translation>SECONDS</translation>
    </message>
    <message>
        <source>在此地址提供 HTTP 接口（默认主机 127.0.0.1），需要令牌</source>
        <translation>Serve the HTTP API at this address (default host 127.0.0.1); needs a token</translation>
    </message>
    <message>
        <source>接口令牌所在的文件（默认：设置中的 api/token）</source>
        <translation>The file holding the API token (default: api/token in the settings)</translation>
    </message>
    <message>
        <source>缺少 --config：解压的升级包中的 %1</source>
        <translation>Missing --config: the %1 of the unpacked bundle</translation>
    </message>
    <message>
        <source>--listen 须是 主机:端口 或 端口，而不是“%1”</source>
        <translation>--listen must be HOST:PORT or PORT, not &quot;%1&quot;</translation>
    </message>
    <message>
        <source>令牌文件</source>
        <translation>token file</translation>
    </message>
    <message>
        <source>令牌文件 %1 无法读取或过大</source>
        <translation>The token file %1 cannot be read or is too large</translation>
    </message>
    <message>
        <source>--listen 需要令牌：设置中的 [api] token= 或 --token-file</source>
        <translation>--listen needs a token: [api] token= in the settings, or --token-file</translation>
    </message>
    <message>
        <source>HTTPS 需要 [api] certificate= 和 key= 两者</source>
        <translation>HTTPS needs both [api] certificate= and key=</translation>
    </message>
    <message>
        <source>HTTP 接口在 %1:%2</source>
        <translation>HTTP API on %1:%2</translation>
    </message>
</context>
<context>
    <name>StationModel</name>
    <message>
        <source>等待</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>烧录中</source>
        <translation>Burning</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Succeeded</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>已取消</source>
        <translation>Cancelled</translation>
    </message>
    <message>
        <source>端口</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>型号</source>
        <translation>Model</translation>
    </message>
    <message>
        <source>序列号</source>
        <translation>Serial number</translation>
    </message>
    <message>
        <source>flash版本</source>
        <translation>Flash</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
    <message>
        <source>进度</source>
        <translation>Progress</translation>
    </message>
    <message>
        <source>结果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>耗时(秒)</source>
        <translation>Seconds</translation>
    </message>
    <message>
        <source>已是最新</source>
        <translation>Up to date</translation>
    </message>
    <message>
        <source>验证</source>
        <translation>Verified</translation>
    </message>
    <message>
        <source>已验证</source>
        <translation>Verified</translation>
    </message>
    <message>
        <source>版本未更新</source>
        <translation>Versions unchanged</translation>
    </message>
    <message>
        <source>未找到</source>
        <translation>Not found</translation>
    </message>
    <message>
        <source>另一个收纳盒也报告此序列号</source>
        <translation>Another case reports this serial number too</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>、</source>
        <translation>, </translation>
    </message>
    <message>
        <source>无应答</source>
        <translation>no answer</translation>
    </message>
    <message>
        <source>此端口上没有收纳盒应答；不会烧录</source>
        <translation>No charging case answered on this port; it is not burned</translation>
    </message>
    <message>
        <source>%1 升级后版本与升级包不一致</source>
        <translation>%1 does not carry the bundle&apos;s version after the burn</translation>
    </message>
    <message>
        <source>升级后读回的版本</source>
        <translation>The versions read back after the burn</translation>
    </message>
    <message>
        <source>版本</source>
        <translation>Versions</translation>
    </message>
</context>
<context>
    <name>StationServer</name>
    <message>
        <source>无法用证书 %1 和私钥 %2 提供 HTTPS</source>
        <translation>Cannot serve HTTPS with the certificate %1 and the key %2</translation>
    </message>
    <message>
        <source>无法在 %1:%2 监听</source>
        <translation>Cannot listen on %1:%2</translation>
    </message>
    <message>
        <source>此版本不含 HTTPS 支持，无法用证书 %1 和私钥 %2</source>
        <translation>This build has no HTTPS support: cannot use the certificate %1 and the key %2</translation>
    </message>
</context>
<context>
    <name>StationView</name>
    <message>
        <source>返回</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>成功：0</source>
        <translation>Succeeded: 0</translation>
    </message>
    <message>
        <source>失败：0</source>
        <translation>Failed: 0</translation>
    </message>
    <message>
        <source>烧录中：0</source>
        <translation>Burning: 0</translation>
    </message>
    <message>
        <source>自动烧录</source>
        <translation>Automatic</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>全部烧录</source>
        <translation>Burn all</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>升级配置：</source>
        <translation>Configuration:</translation>
    </message>
    <message>
        <source>未选择</source>
        <translation>None chosen</translation>
    </message>
    <message>
        <source>选择配置</source>
        <translation>Choose</translation>
    </message>
    <message>
        <source>等待操作中</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>自动烧录已关闭</source>
        <translation>Automatic mode off</translation>
    </message>
    <message>
        <source>查找已连接的收纳盒</source>
        <translation>Find the attached charging cases</translation>
    </message>
    <message>
        <source>同时烧录列表中的全部收纳盒</source>
        <translation>Burn every listed charging case at once</translation>
    </message>
    <message>
        <source>取消全部烧录</source>
        <translation>Cancel every burn</translation>
    </message>
    <message>
        <source>刷新中</source>
        <translation>Refreshing</translation>
    </message>
    <message>
        <source>刷新完成，共 %1 个收纳盒</source>
        <translation>Refresh done: %1 charging case(s)</translation>
    </message>
    <message>
        <source>刷新完成，未找到收纳盒</source>
        <translation>Refresh done: no charging case found</translation>
    </message>
    <message>
        <source>请先选择升级配置（解压的升级包中的7K30A_upg.ini），再全部烧录</source>
        <translation>Choose the upgrade configuration (7K30A_upg.ini in the unpacked upgrade bundle) first, then burn all</translation>
    </message>
    <message>
        <source>列表中没有收纳盒，请先刷新</source>
        <translation>No charging case listed; refresh first</translation>
    </message>
    <message>
        <source>全部烧录中</source>
        <translation>Burning all</translation>
    </message>
    <message>
        <source>自动烧录需要升级配置，请先选择解压的升级包中的7K30A_upg.ini</source>
        <translation>Automatic mode needs the upgrade configuration: choose 7K30A_upg.ini in the unpacked upgrade bundle first</translation>
    </message>
    <message>
        <source>烧录结束：成功 %1，失败 %2，已取消 %3</source>
        <translation>Done: %1 succeeded, %2 failed, %3 cancelled</translation>
    </message>
    <message>
        <source>成功：%1</source>
        <translation>Succeeded: %1</translation>
    </message>
    <message>
        <source>失败：%1</source>
        <translation>Failed: %1</translation>
    </message>
    <message>
        <source>烧录中：%1</source>
        <translation>Burning: %1</translation>
    </message>
    <message>
        <source>已是最新：0</source>
        <translation>Up to date: 0</translation>
    </message>
    <message>
        <source>跳过已是最新的收纳盒</source>
        <translation>Skip cases that are up to date</translation>
    </message>
    <message>
        <source>各单元版本已与升级包一致的收纳盒不烧录，显示为已是最新</source>
        <translation>Cases whose unit versions match the bundle&apos;s are not burned and are shown as up to date</translation>
    </message>
    <message>
        <source>烧录结束：成功 %1，已是最新 %2，失败 %3，已取消 %4</source>
        <translation>Done: %1 succeeded, %2 up to date, %3 failed, %4 cancelled</translation>
    </message>
    <message>
        <source>已是最新：%1</source>
        <translation>Up to date: %1</translation>
    </message>
    <message>
        <source>烧录后验证</source>
        <translation>Verify after burning</translation>
    </message>
    <message>
        <source> 秒</source>
        <translation> s</translation>
    </message>
    <message>
        <source>烧录后等待收纳盒重启，再查询各单元版本是否与升级包一致</source>
        <translation>After burning, wait for the case to restart, then check that its unit versions match the bundle</translation>
    </message>
    <message>
        <source>等待收纳盒重启并重新应答的最长时间</source>
        <translation>How long at most to wait for the case to restart and answer again</translation>
    </message>
    <message>
        <source>重新烧录</source>
        <translation>Burn again</translation>
    </message>
    <message>
        <source>再次烧录选中的收纳盒（也可在行上点右键），自动烧录时也可用</source>
        <translation>Burn the chosen case again (or right-click its row); works in automatic mode too</translation>
    </message>
    <message>
        <source>新插入的收纳盒自动烧录一次；失败的收纳盒拔出后再插入会重新烧录，也可选中后点“重新烧录”</source>
        <translation>A charging case plugged in is burned once; a failed one is burned again when it is pulled out and plugged in again, or chosen and burned again with “Burn again”</translation>
    </message>
    <message numerus="yes">
        <source>；%n 个端口无应答</source>
        <translation>
            <numerusform>; %n port did not answer</numerusform>
            <numerusform>; %n ports did not answer</numerusform>
        </translation>
    </message>
    <message>
        <source>重新烧录：%1</source>
        <translation>Burning again: %1</translation>
    </message>
    <message>
        <source>自动烧录中：新插入的收纳盒会自动烧录；失败的收纳盒拔出后再插入会重新烧录</source>
        <translation>Automatic: every charging case plugged in is burned; a failed one is burned again when plugged in again</translation>
    </message>
</context>
<context>
    <name>Toast</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>升级TX大概需要一分钟，升级RX大概需要两分钟，请耐心等待</source>
        <translation>Upgrading TX takes about one minute, RX about two minutes; please wait</translation>
    </message>
    <message>
        <source>×</source>
        <translation>×</translation>
    </message>
</context>
<context>
    <name>Upgrade_package_packer</name>
    <message>
        <source>无法打开镜像 %1：%2</source>
        <translation>cannot open image %1: %2</translation>
    </message>
    <message>
        <source>无法读取镜像 %1：%2</source>
        <translation>cannot read image %1: %2</translation>
    </message>
    <message>
        <source>无法写入包文件 %1：%2</source>
        <translation>cannot write the package %1: %2</translation>
    </message>
    <message>
        <source>组包命令有 %1 个词；需要成对的路径和版本，最后一对指定包文件</source>
        <translation>pack command of %1 words; pairs of path and version are needed, the last pair naming the package</translation>
    </message>
    <message>
        <source>包文件名 %1 的 UTF-8 编码为 %2 字节，比通告所能携带的上限 %4 字节多 %3 字节</source>
        <translation>package file name %1 is %2 bytes in UTF-8, %3 over the limit of %4 that the announcement carries</translation>
    </message>
    <message>
        <source>包文件名 %1 的 UTF-8 编码为 %2 字节：通告的长度字节将是帧转义符 0xCC；需要多一个或少一个字节</source>
        <translation>package file name %1 is %2 bytes in UTF-8: the announcement&apos;s length byte would be 0xCC, the frame escape; one byte more or less is needed</translation>
    </message>
    <message>
        <source>包文件 %1 所在的文件夹不存在</source>
        <translation>the folder of the package %1 does not exist</translation>
    </message>
    <message>
        <source>包文件路径 %1 指向 %2，在升级包文件夹 %3 之外</source>
        <translation>package path %1 resolves to %2, outside the bundle folder %3</translation>
    </message>
    <message>
        <source>包文件路径 %1 是链接（指向 %2）；包文件不经链接写入</source>
        <translation>package path %1 is a link (to %2); a package is not written through a link</translation>
    </message>
    <message>
        <source>镜像 %1 不存在或不是文件</source>
        <translation>image %1 not found, or not a file</translation>
    </message>
    <message>
        <source>镜像 %1 指向 %2，在升级包文件夹 %3 之外</source>
        <translation>image %1 resolves to %2, outside the bundle folder %3</translation>
    </message>
    <message>
        <source>镜像 %1 在组包时被改动：先是 %2 字节，后是 %3 字节</source>
        <translation>image %1 changed while packing: %2 bytes, then %3</translation>
    </message>
    <message>
        <source>镜像 %1 在组包时被改动</source>
        <translation>image %1 changed while packing</translation>
    </message>
    <message>
        <source>一个包有 %1 个镜像，比上限 %3 个多 %2 个</source>
        <translation>%1 images for one package, %2 over the limit of %3</translation>
    </message>
    <message>
        <source>升级包文件夹 %1 不存在</source>
        <translation>bundle folder %1 does not exist</translation>
    </message>
    <message>
        <source>包文件 %1 将有 %2 字节，比上限 %4 字节多 %3 字节（通告以 24 位携带大小）</source>
        <translation>package %1 would be %2 bytes, %3 over the limit of %4 (the announcement carries the size in 24 bits)</translation>
    </message>
</context>
</TS>
