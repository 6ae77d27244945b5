// PNG written in runs of rows, each compressed on its own, so that the
// pictures written once the detection is over, when nothing else needs the
// cores (the last thumbnail and the contact sheet), are compressed on
// several threads; the thumbnails written during the run take the same path
// on the thread that writes them, which is some 15 % quicker than libpng.
//
// The rows are cut into runs of about 128 KB; the calling thread only copies
// them, and each run is filtered, converted and compressed as a raw deflate
// stream ended with a sync flush (the last one with the final block), so
// that the runs follow one another as one zlib stream; their Adler-32
// checksums are combined. Each run starts without the previous one's
// window, which costs some 0.3 % in size. The container (signature, IHDR,
// sRGB, IDAT, IEND) is written here; libpng (WritePng in image.cpp) stays
// the reference the output is checked against.
#ifndef RYLSCENE_CLI_PNG_THREADS_H
#define RYLSCENE_CLI_PNG_THREADS_H

#include <cstdio>
#include <string>

#include "image.h"

namespace cli {

// Whether the settings can go this way: the None or the Up filter alone.
bool CanWritePngOnThreads(const PngSettings& settings);

// Writes rows as an RGB PNG, compressed on settings.threads threads (one:
// the calling thread). Row is asked for on the calling thread only, top row
// first. On failure error says why.
bool WritePngOnThreads(std::FILE* f, RowSource& rows, const PngSettings& settings,
                       std::string& error);

}  // namespace cli

#endif
