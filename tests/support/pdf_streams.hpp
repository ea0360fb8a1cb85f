#pragma once
// The streams of a PDF document as the tests read them: each object's
// dictionary text and its data, inflated when the stream is FlateDecode.
// Enough for the documents cairo writes (uncompressed object syntax, one
// stream per object); not a PDF parser.

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm_test {

struct PdfStream {
  int object = 0;          // the object number
  std::string dictionary;  // the text from "<<" to "stream"
  std::string data;        // inflated when the dictionary names FlateDecode
};

inline std::optional<std::string> inflate_zlib(std::string_view in) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out;
  char buf[1 << 14];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

inline std::vector<PdfStream> pdf_streams(std::string_view pdf) {
  std::vector<PdfStream> streams;
  std::size_t at = 0;
  while ((at = pdf.find(" 0 obj", at)) != std::string_view::npos) {
    std::size_t num_begin = at;
    while (num_begin > 0 && pdf[num_begin - 1] >= '0' && pdf[num_begin - 1] <= '9') --num_begin;
    const int object = std::stoi(std::string(pdf.substr(num_begin, at - num_begin)));
    const std::size_t end = pdf.find("endobj", at);
    const std::size_t start = pdf.find("stream", at);
    at += 6;
    if (start == std::string_view::npos || start > end) continue;
    std::size_t data = start + 6;
    if (pdf.compare(data, 2, "\r\n") == 0) {
      data += 2;
    } else if (data < pdf.size() && pdf[data] == '\n') {
      data += 1;
    }
    std::size_t data_end = pdf.rfind("endstream", end);
    if (data_end == std::string_view::npos || data_end < data) continue;
    PdfStream s;
    s.object = object;
    const std::size_t dict = pdf.find("<<", at);
    s.dictionary = std::string(pdf.substr(dict, start - dict));
    // A direct /Length says where the data ends; otherwise one end of line
    // stands before "endstream".
    int length = -1, generation = -1;
    char r = 0;
    const std::size_t length_at = s.dictionary.find("/Length ");
    if (length_at != std::string::npos) {
      const int n =
          std::sscanf(s.dictionary.c_str() + length_at, "/Length %d %d %c", &length, &generation, &r);
      if (n == 3 && r == 'R') length = -1;
    }
    if (length >= 0 && data + static_cast<std::size_t>(length) <= data_end) {
      data_end = data + static_cast<std::size_t>(length);
    } else if (data_end >= data + 2 && pdf.compare(data_end - 2, 2, "\r\n") == 0) {
      data_end -= 2;
    } else if (data_end > data && (pdf[data_end - 1] == '\n' || pdf[data_end - 1] == '\r')) {
      data_end -= 1;
    }
    const std::string_view raw = pdf.substr(data, data_end - data);
    if (s.dictionary.find("/FlateDecode") != std::string::npos) {
      auto inflated = inflate_zlib(raw);
      if (!inflated) continue;
      s.data = std::move(*inflated);
    } else {
      s.data = std::string(raw);
    }
    streams.push_back(std::move(s));
  }
  return streams;
}

// The inflated page content streams (those without a /Subtype: cairo's
// images and forms carry one), in document order.
inline std::string pdf_page_content(std::string_view pdf) {
  std::string all;
  for (const PdfStream& s : pdf_streams(pdf)) {
    if (s.dictionary.find("/Subtype") == std::string::npos &&
        s.dictionary.find("/Type") == std::string::npos) {
      all += s.data;
    }
  }
  return all;
}

}  // namespace qm_test
