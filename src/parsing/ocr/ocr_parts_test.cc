// The parts of OCR that need no model, one suite per unit:
//   model_files   OcrModelFiles (where the model files are found)
//   detection     OcrDetection (the sizes and tensor the detector sees, its boxes)
//   geometry      OcrGeometry (reading order, crops)
//   recognition   OcrRecognition (the recognition input)
//   ctc_decoder   OcrCtc (decoding and dictionary files)
//   image         OcrImage (decoding by the bytes; the decoders themselves are in image_test.cc)
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "parsing/ocr/ctc_decoder.h"
#include "parsing/ocr/detection.h"
#include "parsing/ocr/geometry.h"
#include "parsing/ocr/image.h"
#include "parsing/ocr/model_files.h"
#include "parsing/ocr/ocr_engine.h"
#include "parsing/ocr/recognition.h"
#include "parsing/testing/sample_files.h"

namespace tess::parsing::ocr {
namespace {

using tess::testing::TempDir;
using tess::testing::write_file;

TEST(OcrModelFiles, CandidatesInOrder) {
  struct Case {
    std::vector<std::string> files;
    std::string want;  // "det | rec | dict" or the error
  };
  const Case cases[] = {
      {{"det_model.onnx", "rec_model.onnx", "dict.txt"}, "det_model.onnx|rec_model.onnx|dict.txt"},
      {{"det_model.onnx", "rec_model.onnx", "rec_model_int8.onnx", "ppocr_keys_v1.txt"},
       "det_model.onnx|rec_model_int8.onnx|ppocr_keys_v1.txt"},
      {{"inference.onnx", "ppocrv6_tiny_dict.txt"},
       "inference.onnx|inference.onnx|ppocrv6_tiny_dict.txt"},
      {{"det.onnx", "PP-OCRv5_mobile_det.onnx", "PP-OCRv5_mobile_rec.onnx", "dict.txt"},
       "det.onnx|PP-OCRv5_mobile_rec.onnx|dict.txt"},
      {{}, "OCR detection model (.onnx) missing"},
      {{"det_model.onnx", "dict.txt"}, "OCR recognition model (.onnx) missing"},
      {{"det_model.onnx", "rec_model.onnx", "keys.txt"}, "OCR dictionary (.txt) missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    TempDir dir;
    for (const std::string& name : c.files) write_file(dir / name, "x");
    const Result<ModelFiles> found = find_model_files(dir.path());
    const std::string got = found.ok() ? found->detection.filename().string() + "|" +
                                             found->recognition.filename().string() + "|" +
                                             found->dictionary.filename().string()
                                       : found.error().message();
    EXPECT_EQ(got, c.want);
  }
}

TEST(OcrDetection, InputSizes) {
  struct Case {
    int width, height, want_width, want_height;
  };
  const Case cases[] = {
      {10000, 8000, 960, 768},  // the longer side is brought to the limit
      {8000, 10000, 768, 960},
      {1240, 1754, 672, 960},  // 678.7 truncated to 678, then the nearest multiple
      {500, 300, 512, 288},    // under the limit: only rounded
      {10, 5, 32, 32},         // at least one multiple
      {960, 40, 960, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const cv::Size size = detection_size(c.width, c.height, DetInputOptions{});
    EXPECT_EQ(size.width, c.want_width);
    EXPECT_EQ(size.height, c.want_height);
  }
}

TEST(OcrDetection, InputTensorIsNormalisedBlueGreenRed) {
  cv::Mat rgb(40, 64, CV_8UC3, cv::Scalar(255, 0, 51));  // red 255, green 0, blue 51
  const Result<DetInput> input = prepare_det_input(rgb, DetInputOptions{});
  ASSERT_TRUE(input.ok()) << input.error().message();
  EXPECT_EQ(input->shape, (std::vector<int64_t>{1, 3, 32, 64}));
  const size_t plane = 32 * 64;
  EXPECT_NEAR(input->data[0], (0.2f - 0.485f) / 0.229f, 1e-4);          // blue
  EXPECT_NEAR(input->data[plane], (0.0f - 0.456f) / 0.224f, 1e-4);      // green
  EXPECT_NEAR(input->data[2 * plane], (1.0f - 0.406f) / 0.225f, 1e-4);  // red
  EXPECT_FLOAT_EQ(input->ratio_x, 1.0f);
  EXPECT_FLOAT_EQ(input->ratio_y, 32.0f / 40.0f);
}

TEST(OcrDetection, ProbabilityMapToBoxes) {
  cv::Mat map = cv::Mat::zeros(200, 300, CV_32FC1);
  map(cv::Rect(20, 120, 200, 20)).setTo(0.9f);  // second line
  map(cv::Rect(30, 40, 100, 20)).setTo(0.9f);   // first line
  map(cv::Rect(200, 42, 60, 18)).setTo(0.9f);   // same row, right of the first
  map(cv::Rect(10, 180, 100, 2)).setTo(0.9f);   // too thin
  map(cv::Rect(150, 170, 60, 20)).setTo(0.5f);  // over the threshold, under the box score
  const Result<std::vector<Quad>> boxes = extract_boxes(map, BoxOptions{}, UnclipOptions{});
  ASSERT_TRUE(boxes.ok()) << boxes.error().message();
  ASSERT_EQ(boxes->size(), 3u);
  EXPECT_LT((*boxes)[0][0].x, 40.0f);
  EXPECT_GT((*boxes)[1][0].x, 180.0f);
  EXPECT_GT((*boxes)[2][0].y, 100.0f);
  // Grown outwards by 1.5 * area / perimeter = 1.5 * 2000 / 240 = 12.5 pixels.
  const Quad& first = (*boxes)[0];
  EXPECT_NEAR(first[1].x - first[0].x, 100 + 2 * 12.5, 3.0);
  EXPECT_NEAR(first[3].y - first[0].y, 20 + 2 * 12.5, 3.0);

  const auto polygons = map_to_image(*boxes, 0.5f, 0.5f, 500, 330);
  ASSERT_EQ(polygons.size(), 3u);
  ASSERT_EQ(polygons[0].size(), 5u);
  EXPECT_EQ(polygons[0].front(), polygons[0].back());
  for (const auto& polygon : polygons) {
    for (const cv::Point2f& p : polygon) {
      EXPECT_GE(p.x, 0.0f);
      EXPECT_LE(p.x, 500.0f);
      EXPECT_LE(p.y, 330.0f);
      EXPECT_EQ(p.x, std::round(p.x));
    }
  }
}

TEST(OcrGeometry, ReadingOrderJoinsNearTopsIntoOneRow) {
  const auto box = [](float x, float y) {
    return Quad{cv::Point2f(x, y), cv::Point2f(x + 10, y), cv::Point2f(x + 10, y + 5),
                cv::Point2f(x, y + 5)};
  };
  std::vector<Quad> boxes{box(50, 22), box(5, 100), box(10, 25), box(90, 20)};
  sort_reading_order(boxes, 10.0f);
  std::vector<float> xs;
  for (const Quad& q : boxes) xs.push_back(q[0].x);
  EXPECT_EQ(xs, (std::vector<float>{10, 50, 90, 5}));
}

TEST(OcrGeometry, CropsUprightOrInsideTheImage) {
  cv::Mat image(100, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  const std::vector<cv::Point2f> wide{{10, 10}, {110, 10}, {110, 30}, {10, 30}, {10, 10}};
  cv::Mat crop = crop_text_box(image, wide, false);
  EXPECT_EQ(crop.cols, 100);
  EXPECT_EQ(crop.rows, 20);
  // Much taller than wide: turned a quarter so the text runs left to right.
  const std::vector<cv::Point2f> tall{{10, 10}, {30, 10}, {30, 90}, {10, 90}};
  crop = crop_text_box(image, tall, false);
  EXPECT_EQ(crop.cols, 80);
  EXPECT_EQ(crop.rows, 20);
  crop = crop_text_box(image, wide, true);
  EXPECT_EQ(crop.size(), cv::Size(100, 20));
  // Outside the image or without points: still a crop of at least one pixel inside it.
  const std::vector<cv::Point2f> outside{{250.5f, 150}, {260, 150}, {260, 170}};
  crop = crop_text_box(image, outside, true);
  EXPECT_EQ(crop.size(), cv::Size(1, 1));
  crop = crop_text_box(image, {}, false);
  EXPECT_EQ(crop.size(), cv::Size(200, 100));
}

// Every piece of a line, in order.
std::vector<RecInput> rec_pieces(const cv::Mat& line) {
  std::vector<RecInput> pieces;
  const Status read = for_each_rec_piece(line, RecInputOptions{}, [&](RecInput& piece) {
    pieces.push_back(std::move(piece));
    return ok_status();
  });
  EXPECT_TRUE(read.ok()) << read.error().message();
  return pieces;
}

TEST(OcrRecognition, InputIsOneLineScaledAndPaddedRight) {
  cv::Mat line(24, 100, CV_8UC3, cv::Scalar(255, 255, 255));
  std::vector<RecInput> pieces = rec_pieces(line);
  ASSERT_EQ(pieces.size(), 1u);
  const RecInput& input = pieces[0];
  EXPECT_EQ(input.shape, (std::vector<int64_t>{1, 3, 48, 1280}));
  EXPECT_EQ(input.offset, 0);
  EXPECT_FLOAT_EQ(input.data[0], 1.0f);    // white, normalised
  EXPECT_FLOAT_EQ(input.data[199], 1.0f);  // the line is 200 wide at height 48
  EXPECT_FLOAT_EQ(input.data[200], 0.0f);  // padding
  EXPECT_FLOAT_EQ(input.data[1279], 0.0f);
}

// A line wider than the tensor at the line height is read at its own scale in pieces of the
// tensor's width that overlap by 256 columns; one wider than 16 pieces cover is squeezed.
TEST(OcrRecognition, ALongLineIsReadInOverlappingPiecesAtItsOwnScale) {
  struct Case {
    int width;  // at height 48
    std::vector<int> offsets;
    int last_columns;  // of the last piece, then padding
  };
  const Case cases[] = {
      {1280, {0}, 1280},
      {1282, {0, 1024}, 258},
      {3000, {0, 1024, 2048}, 952},
      {40'000, {}, 1280},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    // Black, at half the line height.
    cv::Mat line(24, c.width / 2, CV_8UC3, cv::Scalar::all(0));
    const std::vector<RecInput> pieces = rec_pieces(line);
    std::vector<int> offsets;
    for (const RecInput& piece : pieces) {
      EXPECT_EQ(piece.shape, (std::vector<int64_t>{1, 3, 48, 1280}));
      offsets.push_back(piece.offset);
    }
    if (c.offsets.empty()) {
      EXPECT_EQ(pieces.size(), 16u);
      EXPECT_EQ(offsets.back(), 15 * 1024);
    } else {
      EXPECT_EQ(offsets, c.offsets);
    }
    const std::vector<float>& last = pieces.back().data;
    EXPECT_FLOAT_EQ(last[static_cast<size_t>(c.last_columns) - 1], -1.0f);
    if (c.last_columns < 1280) {
      EXPECT_FLOAT_EQ(last[static_cast<size_t>(c.last_columns)], 0.0f);
    }
  }
}

// Where two pieces' paths overlap, the line passes from one to the other in a gap both read
// as blank, so a character both read is taken once, whether or not the two put it at the
// same step.
TEST(OcrCtc, PiecesJoinInAGapOfTheirOverlap) {
  const auto path = [](const std::vector<int>& classes) {
    std::vector<CtcStep> steps;
    for (int c : classes) steps.push_back({c, 0.0f});
    return steps;
  };
  const auto classes = [](const std::vector<CtcStep>& steps) {
    std::vector<int> out;
    for (const CtcStep& s : steps) out.push_back(static_cast<int>(s.best));
    return out;
  };
  struct Case {
    const char* name;
    std::vector<int> first, second;
    size_t offset;
    std::vector<int> want;
  };
  const Case cases[] = {
      {"same steps",
       {1, 0, 2, 0, 0, 0, 3, 0, 0, 4},
       {0, 0, 3, 0, 0, 4, 0, 5},
       4,
       {1, 0, 2, 0, 0, 0, 3, 0, 0, 4, 0, 5}},
      {"one step apart",
       {1, 0, 2, 0, 0, 0, 3, 0, 0, 4},
       {0, 0, 0, 3, 0, 0, 4, 5},
       4,
       {1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 5}},
      {"cut in the first",
       {1, 0, 2, 0, 0, 0, 0, 0, 0, 6},
       {0, 0, 0, 0, 0, 3, 4, 5},
       4,
       {1, 0, 2, 0, 0, 0, 0, 0, 0, 3, 4, 5}},
      {"first piece", {}, {7, 0, 8}, 0, {7, 0, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CtcStep> line = path(c.first);
    join_ctc_paths(line, path(c.second), c.offset, 0);
    EXPECT_EQ(classes(line), c.want);
  }
}

TEST(OcrCtc, GreedyDecoding) {
  const Result<CtcDecoder> decoder = CtcDecoder::from_entries({"a", "b", "中"}, "[UNK]", 0);
  ASSERT_TRUE(decoder.ok());
  // One row per step, classes: blank, a, b, 中, then those the dictionary lacks.
  struct Case {
    std::vector<int> best;
    int classes;
    std::string want;
  };
  const Case cases[] = {
      {{1, 1, 0, 1, 2, 2, 3}, 5, "aab中"},  // repeats fold, a blank splits them
      {{0, 0, 0}, 5, ""},
      {{4, 1}, 6, "[UNK]a"},  // a class without an entry
      {{1, 4, 2}, 5, "a b"},  // blank + entries + 1: the last class is a space
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::vector<float> scores;
    for (int b : c.best) {
      for (int k = 0; k < c.classes; ++k) scores.push_back(k == b ? 0.9f : 0.01f);
    }
    const Result<std::string> text =
        decoder->decode(scores, static_cast<int64_t>(c.best.size()), c.classes);
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(*text, c.want);
  }
  // Equal scores: the first class wins.
  const std::vector<float> tie{0.2f, 0.5f, 0.5f, 0.1f, 0.0f};
  EXPECT_EQ(*decoder->decode(tie, 1, 5), "a");
  EXPECT_FALSE(decoder->decode(tie, 2, 5).ok());
}

// Rows of probabilities where the blank wins every gap: a space class still likely enough
// on a gap between two Latin characters gives a space; between CJK characters, below the
// threshold or on rows that are not probabilities it gives none.
TEST(OcrCtc, SpaceWhereTheBlankWonAWordGap) {
  const Result<CtcDecoder> decoder = CtcDecoder::from_entries({"a", "b", "中", "文"}, "[UNK]", 0);
  ASSERT_TRUE(decoder.ok());
  constexpr int kClasses = 6;  // blank, a, b, 中, 文, space
  struct Step {
    int best;
    float space;  // the space class's score on this step
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool probabilities;
    std::string want;
  };
  const float gap = 2 * kGapSpaceProbability;
  const Case cases[] = {
      {"word gap", {{1, 0}, {0, 0.001f}, {0, gap}, {0, 0.001f}, {2, 0}}, true, "a b"},
      {"inside a word", {{1, 0}, {0, kGapSpaceProbability / 4}, {2, 0}}, true, "ab"},
      {"between CJK", {{3, 0}, {0, gap}, {4, 0}}, true, "中文"},
      {"CJK beside Latin", {{1, 0}, {0, gap}, {3, 0}}, true, "a中"},
      {"before the first character", {{0, gap}, {1, 0}}, true, "a"},
      {"the space won", {{1, 0}, {5, 0.9f}, {0, gap}, {2, 0}}, true, "a b"},
      {"scores that are no probabilities", {{1, 0}, {0, gap}, {2, 0}}, false, "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> scores;
    for (const Step& step : c.steps) {
      std::vector<float> row(kClasses, 0.0f);
      row[kClasses - 1] = step.space;
      row[static_cast<size_t>(step.best)] = 1.0f - step.space;
      if (!c.probabilities) row[static_cast<size_t>(step.best)] += 3.0f;
      scores.insert(scores.end(), row.begin(), row.end());
    }
    const Result<std::string> text =
        decoder->decode(scores, static_cast<int64_t>(c.steps.size()), kClasses);
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(*text, c.want);
  }
}

TEST(OcrCtc, DictionaryFiles) {
  TempDir dir;
  struct Case {
    std::string bytes;
    std::string want;  // entry count or the error
  };
  const Case cases[] = {
      {"a\nb\nc", "3"},
      {"a\r\nb\r\n", "2"},
      {"a\nb\na\n", "duplicate dictionary entry \"a\" on line 3"},
      {"", "the dictionary has no entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    write_file(dir / "dict.txt", c.bytes);
    const Result<CtcDecoder> decoder = CtcDecoder::from_file(dir / "dict.txt", "[UNK]", 0);
    EXPECT_EQ(decoder.ok() ? std::to_string(decoder->size()) : decoder.error().message(), c.want);
  }
}

TEST(OcrImage, DecodesFormatsByTheirBytes) {
  cv::Mat bgr(20, 30, CV_8UC3, cv::Scalar(10, 20, 30));
  for (const char* ext : {".png", ".jpg", ".webp", ".tiff", ".bmp"}) {
    SCOPED_TRACE(ext);
    std::vector<uchar> bytes;
    ASSERT_TRUE(cv::imencode(ext, bgr, bytes));
    const Result<cv::Mat> rgb =
        decode_image(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(rgb.ok()) << rgb.error().message();
    EXPECT_EQ(rgb->size(), cv::Size(30, 20));
    EXPECT_EQ(rgb->type(), CV_8UC3);
    EXPECT_NEAR(rgb->at<cv::Vec3b>(5, 5)[0], 30, 3);  // red first
  }
  EXPECT_FALSE(decode_image("not an image").ok());
  EXPECT_FALSE(decode_image("").ok());
}

}  // namespace
}  // namespace tess::parsing::ocr
