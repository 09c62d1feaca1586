#include "upgrade_package_packer.h"

Upgrade_package_packer::Upgrade_package_packer(QObject *parent) : QObject(parent) {}

int Upgrade_package_packer::pack(const QStringList &args)
{
    Q_UNUSED(args)
    return -1;
}

QString Upgrade_package_packer::get_output_path() const
{
    return output_path;
}
