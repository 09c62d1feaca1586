<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>BurnFileDialog</name>
    <message>
        <source>Dialog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>×</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>烧录需要时间，请耐心等候</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>选择升级文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>开始烧入</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>升级文件 (*.img *.bin)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>文件路径异常！</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>初始化异常，请关掉刷新出串口后重新打开</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>烧录中</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>BurnResult</name>
    <message>
        <source>烧录成功</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>烧录失败，升级配置打开失败</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>烧录失败，组包错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>烧录失败，等待收纳盒接收超时，可能设备已断开</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>烧录失败，串口未打开，可能设备已断开</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>烧录失败，发送芯片类型返回错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>烧录失败，发送升级文件名和大小错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>烧录失败，文件错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>烧录失败</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>烧录已取消</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HistoryModel</name>
    <message>
        <source>中断</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>成功</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已取消</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>失败 (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>时间</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>工位</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>端口</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>型号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>序列号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>固件版本</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>模式</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>升级包</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>结果</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>信息</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>用时(秒)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>详情</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>包大小(字节)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>SHA-256</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>单元版本</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>结束时间</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>编号</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>HistoryWindow</name>
    <message>
        <source>烧录记录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>序列号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>型号</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>全部</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>成功</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>失败</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>中断</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>日期</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>查询</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>导出 CSV</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>结果</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>至</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>共 %1 条记录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>读取记录失败：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>导出失败：%1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>已导出 %1 条记录到 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>记录数据库不可用，新记录暂存在待写文件中：%1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindowWidget</name>
    <message>
        <source>Widget</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>×</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>━</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>等待操作中</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>升级配置</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>开始烧录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>进度</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>刷新</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>可用设备</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>状态：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备类型：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>待刷新</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>产品型号：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>设备序列号：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TX1版本号：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TX2版本号：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RX版本号：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>BOX版本号：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TX1 RTX：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TX2 RTX：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RX RTX：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>flash固件版本号：</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>VantorelTool_V1.0.0_20201210</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>查看使用帮助</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>关闭软件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>最小化</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>刷新设备</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>历史记录</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>查看烧录历史</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>烧录历史暂存于 burn_history.pending.jsonl</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>正在烧录，确定退出？</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>是</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>否</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>刷新中</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>刷新超时或无设备接入，未获得有效设备信息</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>刷新完成</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>刷新成功，共刷到%1个设备</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>选择升级配置文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>升级配置文件 (*.ini)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>文件选择失败, 请确认已经选择好文件</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>文件选择失败</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>文件选择错误，请正确选择解压的升级包中的7K30A_upg.ini文件以确保升级配置正确</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>文件选择错误</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>文件选择成功</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>，耗时 %1 秒, 等待收纳盒升级</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>，过程耗时 %1 秒, 请重新升级</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>烧录中</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>收纳盒</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>使用方法和错误提示(可滚动):</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Toast</name>
    <message>
        <source>Dialog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>升级TX大概需要一分钟，升级RX大概需要两分钟，请耐心等待</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>×</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
