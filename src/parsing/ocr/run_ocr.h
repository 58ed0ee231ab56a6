// OCR of one image: the text lines found in the image's bytes, with the detection model,
// recognition model and character dictionary of an OCR folder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"

namespace tess::runtime {
class Runtime;
}

namespace tess::parsing::ocr {

// The recognised lines, top to bottom, joined by LF. The models are loaded on the first
// call and kept for later calls with the same files. `stop`, asked while the image is
// decoded and read (empty: never), gives it up with "extraction_stopped: ..." when it answers
// true; the bytes are let go once decoded. Errors begin "OCR ... missing", "OCR ... failed: ", "ort environment init failed: ",
// "ocr_empty: " or "extraction_stopped: ".
Result<std::string> run_ocr(std::string image_bytes, const std::filesystem::path& ocr_dir,
                            const std::function<bool()>& stop = {});

// Gives back the memory the loaded models keep from one image for the next, so that an idle
// program holds none of it. Blocking while a call is using a session. A failure is written to
// standard error ("ocr: ...").
void release_ocr_memory();

// The same once no image has been read for a few seconds (runtime::kModelMemoryIdle), on a
// blocking worker of `runtime`; the index run asks for it as it ends, so that runs that
// follow each other keep the memory.
void release_ocr_memory_when_idle(runtime::Runtime& runtime);

}  // namespace tess::parsing::ocr
