#include "platform/secure_random.h"

#include <QRandomGenerator>
#include <cstring>
#include <vector>

QByteArray secure_random_bytes(int count) {
    std::vector<quint32> words((static_cast<size_t>(count) + 3) / 4);
    // system() draws from the kernel's source (getrandom, RtlGenRandom), never from a seeded generator.
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    QByteArray bytes(count, Qt::Uninitialized);
    std::memcpy(bytes.data(), words.data(), static_cast<size_t>(count));
    return bytes;
}
