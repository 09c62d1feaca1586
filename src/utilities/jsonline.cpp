/*
 * Builds a JSON object by hand from pairs kept in call order, leaving the quoting and escaping of
 * keys and values to Qt.
 */
#include "jsonline.h"

#include <QJsonArray>
#include <QJsonDocument>

JsonLine &JsonLine::add(const QString &key, const QJsonValue &value)
{
    // Nothing is looked up, so a key added twice is written twice.
    items.append(qMakePair(key, value));
    return *this;
}

QByteArray JsonLine::text() const
{
    // A one-element array is how QJsonDocument writes a lone value.
    auto lone = [](const QJsonValue &value) {
        const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Cuts off the brackets: [5] becomes 5.
        return array.mid(1, array.size() - 2);
    };
    QByteArray out("{");
    for (const auto &item : items) {
        if (out.size() > 1)
            out += ',';
        out += lone(item.first) + ':' + lone(item.second);
    }
    return out + '}';
}
