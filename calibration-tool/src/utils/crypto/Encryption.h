#pragma once

#include <juce_core/juce_core.h>

#include <exception>
#include <string>

/** Encryption services on Crypto++: enciphered configuration texts ("hidden strings"), the stream
    scheme of the maker's data blocks, and the encrypted filter file read by the audio-processor
    program. No key is built into the program: keys and key material come from AppConfiguration
    under the names below; without them every operation fails with an error in the log. */
namespace ovrin::encryption
{
/** Configuration names. */
inline constexpr const char* hiddenStringKeyName =
    "crypto.hiddenStringKey"; // RSA private key, PKCS#8 DER, Base64
inline constexpr const char* keyMaterialKeyName =
    "crypto.keyMaterialKey";                                         // RSA private key, PKCS#8 DER, Base64
inline constexpr const char* keyMaterialName = "crypto.keyMaterial"; // RSA-OAEP ciphertext of M, Base64
inline constexpr const char* hiddenStringPrefix = "hidden.";         // + role: enciphered text, Base64
/** The key text of filter files (16 bytes in hexadecimal), the one the receiving audio-processor
    program reads them with. */
inline constexpr const char* filterFileKeyName = "crypto.filterFileKey";

/** Thrown when the stream key material cannot be unwrapped (missing or wrong configuration). */
class Exception : public std::exception
{
};

/** Deciphers one hidden string (Base64 of an RSA-OAEP ciphertext under the hidden-string key).
    Any thread. Returns false, leaving result empty, when the key is missing or the text is malformed
    or foreign. */
bool decryptHiddenString(juce::String& result, const juce::String& hiddenBase64);

/** The deciphered configuration text of a role ("hidden." + role in the configuration), or the
    empty text (with an error in the log) when it is missing or cannot be deciphered. Any thread. */
juce::String getHiddenString(const juce::String& role);

/** Deciphers a data block of the stream scheme (Base64 of AES-128-OFB over gzip). An empty input
    gives an empty result without touching the key material. Any thread.
    @returns false when the input is malformed or foreign.
    @throws Exception when the key material cannot be unwrapped. */
bool decryptStream(juce::String& result, const juce::String& encryptedBase64);

/** Writes the filter file of element to output: ":1:" and, on one line, Base64 of
    AES-128-OFB(K, IV from the key material) over gzip of the element's one-line UTF-8 XML text.
    K is the first 16 bytes of keyText read as hexadecimal pairs; a key text without any digit takes
    K from the key material. Any thread. Returns false on any failure; whatever was written to the
    stream by this call is then truncated away again. */
bool encryptStream(const juce::XmlElement& element, juce::FileOutputStream& output,
                   const juce::String& keyText);

/** encryptStream into target through a temporary file in the same folder that replaces target only
    when it was written completely. */
bool writeFilterFile(const juce::XmlElement& element, const juce::File& target, const juce::String& keyText);

/** Decrypts a Base64 RSA-OAEP (SHA-1, MGF1) ciphertext with a Base64 PKCS#8 private key.
    Returns false on any failure. Any thread. */
bool rsaDecryptBase64(const std::string& keyBase64, const std::string& cipherBase64, std::string& result);
} // namespace ovrin::encryption
