#!/usr/bin/env python3
"""Writes a sample upgrade bundle and the tool's settings file for the demo.

usage: make-demo-bundle.py WORK_DIR [DEVICE_PATH ...]

WORK_DIR/bundle/        7K30A_upg.ini and made-up firmware images
WORK_DIR/ini/7K30A_upgrader.ini
                        help text, pairing suffixes, app/extra_ports = the
                        simulated cases' device paths
The images are deterministic filler, not firmware of any product.
"""
import os
import sys


def filler(size, seed):
    return bytes((i * 131 + seed * 17 + (i >> 10)) & 0xFF for i in range(size))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    work = os.path.abspath(sys.argv[1])
    ports = sys.argv[2:]
    bundle = os.path.join(work, "bundle")

    # Unit code 0 pairs with suffix "a", unit code 1 with "b".
    images = {
        "logo.bin": filler(4 * 1024, 1),
        "tx/txapp_a.bin": filler(24 * 1024, 2),
        "tx/txapp_b.bin": filler(24 * 1024, 3),
        "rx/a/rxapp_cn.bin": filler(32 * 1024, 4),
        "rx/b/rxapp_cn.bin": filler(32 * 1024, 5),
        "box/boxapp_a.bin": filler(16 * 1024, 6),
        "box/boxapp_b.bin": filler(16 * 1024, 7),
        "rtx/rtxapp.bin": filler(12 * 1024, 8),
        "rtx/rtxboot.bin": filler(4 * 1024, 9),
    }
    for name, data in images.items():
        write(os.path.join(bundle, name), data)

    base = "%LOGO_PATH% v1.0.0.1 %TX_PATH% %TX_VER% %TX2_PATH% %TX_VER% %RX_PATH% %RX_VER% %BOX_PATH% %BOX_VER%"
    upg_ini = "\n".join([
        "[upgrade]",
        'OLD="%LOGO_PATH% v1.0.0.1 %TX_PATH% %TX_VER% %RX_PATH% %RX_VER% %BOX_PATH% %BOX_VER% %PKG_PATH% %BOX_VER%"',
        'NEW="' + base + ' %PKG_PATH% %BOX_VER%"',
        'NEW_RTX="' + base + ' %RTX_PATH% %RTX_VER% %RTX_BOOT_PATH% %RTX_BOOT_VER% %PKG_PATH% %BOX_VER%"',
        "LOGO_PATH=/logo.bin",
        "TXAPP_PATH=/tx/txapp",
        "TX2APP_PATH=/tx/tx2app",
        "RXAPP_PATH=/rx/",
        "LANGUAGE=rxapp_cn.bin",
        "BOXAPP_PATH=/box/boxapp",
        "RTX_PATH=/rtx/rtxapp.bin",
        "RTX_BOOT_PATH=/rtx/rtxboot.bin",
        "PKG_PATH=/7K30A",
        "TX_VER=v1.0.0.4",
        "RX_VER=v1.0.0.4",
        "BOX_VER=v1.0.0.5",
        "RTX_VER=1.0.0.3",
        "RTX_BOOT_VER=v1.0.0.1",
        "MAIN_VER=7K30A_",
        "",
    ])
    write(os.path.join(bundle, "7K30A_upg.ini"), upg_ini.encode("ascii"))

    help_text = ("1. 点击“刷新”查找已连接的收纳盒\\n"
                 "2. 点击“升级配置”，选择解压后升级包中的 7K30A_upg.ini\\n"
                 "3. 点击“开始烧录”，等待进度条走完\\n"
                 "\\n"
                 "演示模式：设备由 box-sim 模拟，收到的升级包保存在 demo/received。")
    settings = "\n".join([
        "[app]",
        "last_path=" + bundle,
        "extra_ports=" + "%".join(ports),
        "",
        "[msg]",
        "main_use_help=\"" + help_text + "\"",
        "",
        "[sn_pair_tx]",
        "0=_a.bin",
        "1=_b.bin",
        "",
        "[sn_pair_rx]",
        "0=a",
        "1=b",
        "",
        "[sn_pair_box]",
        "0=_a.bin",
        "1=_b.bin",
        "",
    ])
    write(os.path.join(work, "ini", "7K30A_upgrader.ini"), settings.encode("utf-8"))
    print(os.path.join(bundle, "7K30A_upg.ini"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
