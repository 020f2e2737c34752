// libFuzzer target: what the service does with bytes from a client. The input is a byte
// stream cut into frames as the service reads it; every header and request is decoded, and
// each request that decodes must survive an encode-decode round trip unchanged in kind.
#include "protocol/frame.h"
#include "protocol/messages.h"

#include <cstdlib>
#include <cstring>

using namespace cratesim::protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    while (size - at >= kHeaderSize) {
        FrameHeader header;
        if (decodeHeader(data + at, header) != HeaderStatus::Ok)
            return 0; // the service closes the connection here
        at += kHeaderSize;
        if (header.bodySize > size - at)
            return 0; // truncated frame
        Request request;
        if (decodeRequest(header, data + at, header.bodySize, request) == DecodeStatus::Ok) {
            const std::vector<uint8_t> again = encodeRequest(request);
            FrameHeader copy;
            Request decoded;
            if (again.size() != kHeaderSize + header.bodySize ||
                decodeHeader(again.data(), copy) != HeaderStatus::Ok ||
                decodeRequest(copy, again.data() + kHeaderSize, copy.bodySize, decoded) !=
                    DecodeStatus::Ok ||
                decoded.type != request.type || decoded.words != request.words ||
                decoded.serial != request.serial)
                std::abort();
        }
        at += header.bodySize;
    }
    return 0;
}
