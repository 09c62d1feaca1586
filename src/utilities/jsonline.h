#ifndef JSONLINE_H
#define JSONLINE_H

#include <QByteArray>
#include <QJsonValue>
#include <QPair>
#include <QString>
#include <QVector>

// One JSON object on one line, its keys in the order they were added (a
// QJsonObject would sort them, and "event" belongs first).
class JsonLine
{
public:
    JsonLine &add(const QString &key, const QJsonValue &value);
    QByteArray text() const;

private:
    QVector<QPair<QString, QJsonValue>> items;
};

#endif // JSONLINE_H
