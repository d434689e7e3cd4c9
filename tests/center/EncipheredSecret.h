#pragma once

#include <string>

// "secret" enciphered with openssl enc -aes-128-cbc under the default key and vector, as a client sends it.
inline const std::string SecretCipherHex = "25c524d4b0ba2a8e7c93aa54ecd26d4e";
