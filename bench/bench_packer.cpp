// Package builder speed: one package from about 8 MiB of images, against
// `cat` of the same images into one file.
#include "package/upgrade_package_packer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <limits>

namespace {

// Each side keeps its fastest of these 15 rounds, since other load on the machine can only
// lengthen a round, never shorten it.
constexpr int runs = 15;

void quiet(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    // The builder logs every item; keep only what would signal trouble.
    if (type != QtDebugMsg)
        QTextStream(stderr) << msg << '\n';
}

bool write_image(const QString &path, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The size doubles as the seed, so the same random words are generated in every run of the
    // benchmark.
    QRandomGenerator generator{quint32(size)};
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == size;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quiet);
    QTextStream out(stdout);

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;

    // The sizes add up to 8,172,364 bytes. Only rtxtx.bin is a whole number of KiB, so the others
    // also exercise a partly filled last block.
    const QList<QPair<QString, int>> images = {
        {"logo.bin", 300 * 1024 + 123},    {"txapp.bin", 2 * 1024 * 1024 + 17},
        {"rxapp.bin", 2 * 1024 * 1024 + 5}, {"boxapp.bin", 1024 * 1024 + 999},
        {"rtxtx.bin", 1536 * 1024},         {"rtxrx.bin", 1024 * 1024 - 300},
    };
    QStringList args;
    QStringList paths;
    qint64 total = 0;
    for (const auto &image : images) {
        const QString path = dir.filePath(image.first);
        if (!write_image(path, image.second))
            return 1;
        args << path << QStringLiteral("v1.0.0.3");
        paths << path;
        total += image.second;
    }
    // The last pair names the package. It stays out of paths and total, so cat copies and the
    // report counts just the images.
    args << dir.filePath("7K30A") << QStringLiteral("v1.0.0.3");

    // Alternate the two so both see the same load of a shared machine.
    Upgrade_package_packer packer;
    const QString cat_out = dir.filePath("cat.out");
    // Starting from the largest value lets the first round replace it without a special case.
    qint64 pack_best = std::numeric_limits<qint64>::max();
    qint64 cat_best = std::numeric_limits<qint64>::max();
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (packer.pack(args) != 0) {
            out << "pack failed\n";
            return 1;
        }
        pack_best = std::min(pack_best, timer.nsecsElapsed());

        QProcess cat;
        // Truncating makes each round write one full copy from the start of the file rather than
        // append to the previous round's.
        cat.setStandardOutputFile(cat_out, QIODevice::Truncate);
        // The timer restarts before the process is launched, so cat's time includes starting it
        // and waiting for its exit.
        timer.start();
        cat.start(QStringLiteral("cat"), paths);
        if (!cat.waitForFinished(60000) || cat.exitCode() != 0) {
            out << "cat failed\n";
            return 1;
        }
        cat_best = std::min(cat_best, timer.nsecsElapsed());
    }

    const qint64 package_size = QFile(packer.get_output_path()).size();
    out << "images: " << images.size() << " files, " << total << " bytes; package "
        << package_size << " bytes\n";
    out << "pack (best of " << runs << "): " << QString::number(pack_best / 1e6, 'f', 2)
        << " ms\n";
    out << "cat  (best of " << runs << "): " << QString::number(cat_best / 1e6, 'f', 2)
        << " ms\n";
    // The ratio is only reported: a result above 2.00 still exits with 0, and only a failed step
    // gives 1.
    out << "ratio pack/cat: " << QString::number(double(pack_best) / double(cat_best), 'f', 2)
        << " (goal: 2.00 or less)\n";
    return 0;
}
