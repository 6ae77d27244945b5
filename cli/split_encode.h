// Re-encoding clips frame-exactly: the video through the encoder the user
// names, the audio to AAC, cut to the sample; subtitles are copied.
#ifndef RYLSCENE_CLI_SPLIT_ENCODE_H
#define RYLSCENE_CLI_SPLIT_ENCODE_H

#include <memory>
#include <string>

#include "split.h"
#include "split_media.h"

namespace cli::splitencode {

// The video encoder of the settings, checked before anything is written:
// it exists, encodes video, and takes the quality and preset given. Null
// with error set otherwise.
const AVCodec* CheckEncoder(const SplitSettings& settings, std::string& error);

// The encoder's options from the settings: libx264's defaults are CRF 22
// and preset veryfast.
void EncoderOptions(const SplitSettings& settings, AVDictionary** opts);

// Keeps the decoders from clip to clip.
class Reencoder {
public:
    Reencoder(splitmedia::Input& in, const SplitSettings& settings, const AVCodec* encoder);
    ~Reencoder();
    Reencoder(const Reencoder&) = delete;
    Reencoder& operator=(const Reencoder&) = delete;

    // Opens the decoders. Audio streams without a decoder are copied by
    // packet: their input indices in copiedAudio.
    bool Prepare(std::string& error, std::vector<int>& copiedAudio);
    bool Clip(OutputFolder& folder, const splitmedia::ClipJob& job, splitmedia::ClipOutcome& out);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace cli::splitencode

#endif
