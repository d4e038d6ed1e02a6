// The key commands of WireGuard's wg for the Windows test build, where WireGuard for Windows is not
// installed: genkey and pubkey with the same output, exit codes and refusals, so the manager's key
// handling runs against a real program. Nothing else of wg is offered; every other command is refused.
#include <sodium.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

namespace {

constexpr size_t KEY_BYTES = crypto_scalarmult_BYTES;
constexpr size_t KEY_TEXT_LENGTH = 44;

void print_key(const unsigned char (&key)[KEY_BYTES]) {
    char text[KEY_TEXT_LENGTH + 1];
    sodium_bin2base64(text, sizeof text, key, KEY_BYTES, sodium_base64_VARIANT_ORIGINAL);
    std::printf("%s\n", text);
}

int genkey() {
    unsigned char key[KEY_BYTES];
    randombytes_buf(key, sizeof key);
    // Curve25519's clamping, so the stored key is the scalar that is used.
    key[0] &= 248;
    key[31] &= 127;
    key[31] |= 64;
    print_key(key);
    sodium_memzero(key, sizeof key);
    return 0;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int pubkey() {
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    while (!text.empty() && is_space(text.back())) {
        text.pop_back();
    }
    unsigned char private_key[KEY_BYTES];
    size_t length = 0;
    const bool readable = text.size() == KEY_TEXT_LENGTH &&
                          sodium_base642bin(private_key, sizeof private_key, text.data(), text.size(),
                                            nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                          length == KEY_BYTES;
    sodium_memzero(text.data(), text.size());
    if (!readable) {
        std::fputs("wg: Key is not the correct length or format\n", stderr);
        return 1;
    }
    unsigned char public_key[KEY_BYTES];
    const bool derived = crypto_scalarmult_base(public_key, private_key) == 0;
    sodium_memzero(private_key, sizeof private_key);
    if (!derived) {
        std::fputs("wg: Key is not the correct length or format\n", stderr);
        return 1;
    }
    print_key(public_key);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) {
        std::fprintf(stderr, "wg: the random source is not available\n");
        return 1;
    }
    const char* command = argc > 1 ? argv[1] : "";
    if (argc == 2 && std::strcmp(command, "genkey") == 0) {
        return genkey();
    }
    if (argc == 2 && std::strcmp(command, "pubkey") == 0) {
        return pubkey();
    }
    if (std::strcmp(command, "genkey") == 0 || std::strcmp(command, "pubkey") == 0) {
        std::fprintf(stderr, "Usage: wg %s\n", command);
        return 1;
    }
    std::fprintf(stderr, "Invalid subcommand: `%s'\nUsage: wg <cmd> [<args>]\n", command);
    return 1;
}
