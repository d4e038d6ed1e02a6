#pragma once

#include <QByteArray>

// Bytes from the operating system's cryptographic random source, for passwords and secrets.
QByteArray secure_random_bytes(int count);
