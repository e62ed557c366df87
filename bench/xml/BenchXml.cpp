// Parsing and writing the same documents through our XML library and three peers (pugixml,
// libxml2, tinyxml2), in one run: two real files (installed by scripts/deps.sh), a synthetic
// document and mixed content. Prints the median time ratios, the machine load and the bytes of
// heap each library holds per node of a parsed document (glibc's count of bytes in allocated
// blocks, which every library's allocations reach alike).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <malloc.h>
#include <pugixml.hpp>
#include <tinyxml2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Vexaris.BenchSupport.h"
#include "xml/Vexaris.Xml.Document.h"

using namespace Vexaris;

namespace {

struct TInput {
  std::string Name;
  std::string Text;
  std::size_t Nodes = 0;  // elements and attributes, as our tree counts them
};

std::vector<TInput> Inputs;
const char* const Libraries[] = {"ours", "pugixml", "libxml2", "tinyxml2"};

// A dialogue-like document: nested items with attributes, multilingual CDATA and escaped text.
std::string Synthetic(int pItems) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<dialogues id=\"main\">\r\n";
  for (int i = 0; i < pItems; ++i) {
    s += "\t<item id=\"item-" + std::to_string(i) + "\" kind=\"Question\" position=\"" + std::to_string(i) +
         "\" enabled=\"True\" display-time=\"2.5\">\r\n";
    s += "\t\t<text type=\"multilingual\">\r\n";
    s += "\t\t\t<lang id=\"en-us\"><![CDATA[Line " + std::to_string(i) + " with <b>markup</b> & more]]></lang>\r\n";
    s += "\t\t\t<lang id=\"de-de\"><![CDATA[Zeile \xC3\xA4\xC3\xB6\xC3\xBC " + std::to_string(i) + "]]></lang>\r\n";
    s += "\t\t</text>\r\n\t\t<note>a &lt; b &amp;&amp; c &gt; d</note>\r\n\t\t<params count=\"3\" weight=\"0.25\" />\r\n";
    s += "\t</item>\r\n";
  }
  return s + "</dialogues>\r\n";
}

// Mixed content: one paragraph of many text runs between inline children, and a CDATA section
// split around "]]>" many times, as writers store content that holds the marker.
std::string MixedContent(int pRuns) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<doc>\r\n\t<p>";
  for (int i = 0; i < pRuns; ++i) s += "run " + std::to_string(i) + " &amp; a > b<br/>";
  s += "</p>\r\n\t<code><![CDATA[";
  for (int i = 0; i < pRuns; ++i) s += "x[i]]]]><![CDATA[>";
  return s + "]]></code>\r\n</doc>\r\n";
}

std::size_t CountNodes(const TVexarisXmlElement* pNode) {
  std::size_t n = pNode->kind() == xkDefault ? 1 + pNode->attributes().Count() : 0;
  for (const TVexarisXmlElement* c : pNode->nodes()) n += CountNodes(c);
  return n;
}

void SetRate(benchmark::State& pState, const TInput& pInput) {
  pState.SetBytesProcessed(static_cast<std::int64_t>(pState.iterations() * pInput.Text.size()));
}

// --- parse ---------------------------------------------------------------------------------

void ParseVexaris(benchmark::State& pState, const TInput* pInput) {
  for (auto _ : pState) {
    TVexarisXmlDocument doc;
    doc.loadFromString(pInput->Text);
    benchmark::DoNotOptimize(doc.root());
  }
  SetRate(pState, *pInput);
}

void ParsePugixml(benchmark::State& pState, const TInput* pInput) {
  for (auto _ : pState) {
    pugi::xml_document doc;
    auto result = doc.load_buffer(pInput->Text.data(), pInput->Text.size());
    benchmark::DoNotOptimize(result);
  }
  SetRate(pState, *pInput);
}

void ParseLibxml2(benchmark::State& pState, const TInput* pInput) {
  for (auto _ : pState) {
    xmlDoc* doc = xmlReadMemory(pInput->Text.data(), static_cast<int>(pInput->Text.size()), "bench.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  SetRate(pState, *pInput);
}

void ParseTinyxml2(benchmark::State& pState, const TInput* pInput) {
  for (auto _ : pState) {
    tinyxml2::XMLDocument doc;
    auto result = doc.Parse(pInput->Text.data(), pInput->Text.size());
    benchmark::DoNotOptimize(result);
  }
  SetRate(pState, *pInput);
}

// --- parse, then read every value ----------------------------------------------------------
// A value our parser keeps in the document's pages becomes a std::string when first read: this
// row counts that cost with the parse. Each side reads every element's and attribute's text:
// its length and its last character, as a user looking at the text does.

std::size_t ReadText(std::string_view pText) { return pText.size() + (pText.empty() ? 0 : std::uint8_t(pText.back())); }

std::size_t ReadValues(const TVexarisXmlElement* pNode) {
  std::size_t n = ReadText(pNode->getRawValue());
  for (const TVexarisXmlAttribute* a : pNode->attributes()) n += ReadText(a->getRawValue());
  for (const TVexarisXmlElement* c : pNode->nodes()) n += ReadValues(c);
  return n;
}

void ParseReadVexaris(benchmark::State& pState, const TInput* pInput) {
  for (auto _ : pState) {
    TVexarisXmlDocument doc;
    doc.loadFromString(pInput->Text);
    benchmark::DoNotOptimize(ReadValues(doc.root()));
  }
  SetRate(pState, *pInput);
}

std::size_t ReadValues(const pugi::xml_node& pNode) {
  std::size_t n = ReadText(pNode.value());
  for (const pugi::xml_attribute& a : pNode.attributes()) n += ReadText(a.value());
  for (const pugi::xml_node& c : pNode.children()) n += ReadValues(c);
  return n;
}

void ParseReadPugixml(benchmark::State& pState, const TInput* pInput) {
  for (auto _ : pState) {
    pugi::xml_document doc;
    doc.load_buffer(pInput->Text.data(), pInput->Text.size());
    benchmark::DoNotOptimize(ReadValues(doc));
  }
  SetRate(pState, *pInput);
}

// --- write (indented, to memory) -----------------------------------------------------------

void WriteVexaris(benchmark::State& pState, const TInput* pInput) {
  TVexarisXmlDocument doc;
  doc.loadFromString(pInput->Text);
  while (TVexarisXmlElement* doctype = doc.root()->find("DOCTYPE")) doc.root()->remove(doctype);
  for (auto _ : pState) {
    std::string text = doc.saveToString(true);
    benchmark::DoNotOptimize(text.data());
  }
  SetRate(pState, *pInput);
}

void WritePugixml(benchmark::State& pState, const TInput* pInput) {
  pugi::xml_document doc;
  doc.load_buffer(pInput->Text.data(), pInput->Text.size());
  for (auto _ : pState) {
    std::ostringstream out;
    doc.save(out, "\t");
    benchmark::DoNotOptimize(out.str().data());
  }
  SetRate(pState, *pInput);
}

void WriteLibxml2(benchmark::State& pState, const TInput* pInput) {
  xmlDoc* doc = xmlReadMemory(pInput->Text.data(), static_cast<int>(pInput->Text.size()), "bench.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
  for (auto _ : pState) {
    xmlChar* out = nullptr;
    int size = 0;
    xmlDocDumpFormatMemory(doc, &out, &size, 1);
    benchmark::DoNotOptimize(out);
    xmlFree(out);
  }
  xmlFreeDoc(doc);
  SetRate(pState, *pInput);
}

void WriteTinyxml2(benchmark::State& pState, const TInput* pInput) {
  tinyxml2::XMLDocument doc;
  doc.Parse(pInput->Text.data(), pInput->Text.size());
  for (auto _ : pState) {
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    benchmark::DoNotOptimize(printer.CStr());
  }
  SetRate(pState, *pInput);
}

// --- memory --------------------------------------------------------------------------------

std::size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Heap held by a parsed document while it lives, per node.
double BytesPerNode(const TInput& pInput, const std::string& pLibrary) {
  // From an empty heap: the pages freed documents leave for the next one go back too.
  TVexarisXmlNodePool::Trim();
  malloc_trim(0);
  const std::size_t before = HeapInUse();
  std::size_t held = 0;
  if (pLibrary == "ours") {
    TVexarisXmlDocument doc;
    doc.loadFromString(pInput.Text);
    held = HeapInUse() - before;
  } else if (pLibrary == "pugixml") {
    pugi::xml_document doc;
    doc.load_buffer(pInput.Text.data(), pInput.Text.size());
    held = HeapInUse() - before;
  } else if (pLibrary == "libxml2") {
    xmlDoc* doc = xmlReadMemory(pInput.Text.data(), static_cast<int>(pInput.Text.size()), "bench.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR);
    held = HeapInUse() - before;
    xmlFreeDoc(doc);
  } else {
    tinyxml2::XMLDocument doc;
    doc.Parse(pInput.Text.data(), pInput.Text.size());
    held = HeapInUse() - before;
  }
  return static_cast<double>(held) / static_cast<double>(pInput.Nodes);
}

void AddInput(const std::string& pName, std::string pText) {
  TVexarisXmlDocument doc;
  doc.loadFromString(pText);
  Inputs.push_back({pName, std::move(pText), CountNodes(doc.root())});
}

std::string ReadFile(const std::string& pPath) {
  std::ifstream in(pPath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  // One steady heap for every side: with glibc's moving thresholds, whichever library freed a
  // large block last decides whether the next one's pages are handed back to the system and
  // faulted in again (a peer measured up to 4.5 times slower after our side changed how it
  // frees). Fixed thresholds keep freed memory in the heap for all alike.
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  xmlInitParser();
  AddInput("synthetic", Synthetic(8000));
  AddInput("mixed content", MixedContent(50000));
  for (const char* path : {"/usr/share/X11/xkb/rules/evdev.xml", "/usr/share/mime/packages/freedesktop.org.xml"})
    if (std::filesystem::exists(path)) AddInput(std::filesystem::path(path).filename().string(), ReadFile(path));

  using TFn = void (*)(benchmark::State&, const TInput*);
  const std::pair<const char*, TFn> parse[] = {
      {"ours", ParseVexaris}, {"pugixml", ParsePugixml}, {"libxml2", ParseLibxml2}, {"tinyxml2", ParseTinyxml2}};
  const std::pair<const char*, TFn> parseRead[] = {{"ours", ParseReadVexaris}, {"pugixml", ParseReadPugixml}};
  const std::pair<const char*, TFn> write[] = {
      {"ours", WriteVexaris}, {"pugixml", WritePugixml}, {"libxml2", WriteLibxml2}, {"tinyxml2", WriteTinyxml2}};
  for (const auto& input : Inputs) {
    for (const auto& [lib, fn] : parse)
      benchmark::RegisterBenchmark(("parse/" + input.Name + "/" + lib).c_str(), fn, &input)->Unit(benchmark::kMillisecond);
    for (const auto& [lib, fn] : parseRead)
      benchmark::RegisterBenchmark(("parse+read/" + input.Name + "/" + lib).c_str(), fn, &input)->Unit(benchmark::kMillisecond);
    for (const auto& [lib, fn] : write)
      benchmark::RegisterBenchmark(("write/" + input.Name + "/" + lib).c_str(), fn, &input)->Unit(benchmark::kMillisecond);
  }
  Bench::TPairReporter reporter;
  Bench::Run(argc, argv, reporter);

  std::printf("\n%-26s %8s %10s %10s %10s %10s   (heap bytes per element or attribute)\n", "input", "nodes",
              Libraries[0], Libraries[1], Libraries[2], Libraries[3]);
  for (const auto& input : Inputs) {
    std::printf("%-26s %8zu", input.Name.c_str(), input.Nodes);
    for (const char* lib : Libraries) std::printf(" %10.1f", BytesPerNode(input, lib));
    std::printf("\n");
  }
  xmlCleanupParser();
  return 0;
}
