// bench_json: parse and print throughput of the library's JSON module beside cJSON and
// RapidJSON, on the standard benchmark documents and on a generated catalogue search answer.
//
// "parse" runs time the parse alone (the tree is released outside the timer), "parse_release"
// runs time parse and release together, "print" runs time printing a tree parsed beforehand
// plus release of the text. Every run counts the bytes of the source document, so the MB/s of
// two libraries on one input compare their times directly.
//
// The documents are read from bench/data/json in the source tree.
#include <benchmark/benchmark.h>
#include <cjson/cJSON.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "search_answer_generator.h"

namespace {

using crateway::JsonPtr;
using crateway::JsonText;

struct Input {
  std::string name;
  std::string text;
};

bool read_file(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

void count_bytes(benchmark::State& state, const Input& input) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.text.size()));
}

// Parse runs time the parse alone unless `timed_release` is set; the tree is released outside
// the timer otherwise, since releasing is the same work of the C heap for every library.
void parse_crateway(benchmark::State& state, const Input& input, bool timed_release) {
  for (auto _ : state) {
    JsonPtr root(crateway::json_parse(input.text.c_str()));
    benchmark::DoNotOptimize(root.get());
    if (!timed_release) {
      state.PauseTiming();
      root.reset();
      state.ResumeTiming();
    }
  }
  count_bytes(state, input);
}

void print_crateway(benchmark::State& state, const Input& input) {
  JsonPtr root(crateway::json_parse(input.text.c_str()));
  if (root == nullptr) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    JsonText text(crateway::json_print(root.get()));
    benchmark::DoNotOptimize(text.get());
  }
  count_bytes(state, input);
}

void parse_cjson(benchmark::State& state, const Input& input, bool timed_release) {
  for (auto _ : state) {
    cJSON* root = cJSON_Parse(input.text.c_str());
    benchmark::DoNotOptimize(root);
    if (!timed_release) {
      state.PauseTiming();
    }
    cJSON_Delete(root);
    if (!timed_release) {
      state.ResumeTiming();
    }
  }
  count_bytes(state, input);
}

void print_cjson(benchmark::State& state, const Input& input) {
  cJSON* root = cJSON_Parse(input.text.c_str());
  if (root == nullptr) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    char* text = cJSON_PrintUnformatted(root);
    benchmark::DoNotOptimize(text);
    cJSON_free(text);
  }
  cJSON_Delete(root);
  count_bytes(state, input);
}

void parse_rapidjson(benchmark::State& state, const Input& input, bool timed_release) {
  for (auto _ : state) {
    auto document = std::make_unique<rapidjson::Document>();
    document->Parse(input.text.c_str());
    benchmark::DoNotOptimize(document->HasParseError());
    if (!timed_release) {
      state.PauseTiming();
    }
    document.reset();
    if (!timed_release) {
      state.ResumeTiming();
    }
  }
  count_bytes(state, input);
}

void print_rapidjson(benchmark::State& state, const Input& input) {
  rapidjson::Document document;
  if (document.Parse(input.text.c_str()).HasParseError()) {
    state.SkipWithError("parse failed");
    return;
  }
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    benchmark::DoNotOptimize(buffer.GetString());
  }
  count_bytes(state, input);
}

}  // namespace

int main(int argc, char** argv) {
  static std::vector<Input> inputs;
  for (const char* name : {"twitter", "citm_catalog", "canada"}) {
    Input input{name, {}};
    const std::string path = std::string(CRATEWAY_BENCH_JSON_DIR) + "/" + name + ".json";
    if (!read_file(path, &input.text)) {
      std::fprintf(stderr, "bench_json: cannot read %s\n", path.c_str());
      return 1;
    }
    inputs.push_back(std::move(input));
  }
  inputs.push_back({"search_answer", crateway::bench::make_search_answer(100)});

  using Run = void (*)(benchmark::State&, const Input&, bool);
  using PrintRun = void (*)(benchmark::State&, const Input&);
  const struct {
    const char* library;
    Run parse;
    PrintRun print;
  } libraries[] = {{"crateway", parse_crateway, print_crateway},
                   {"cjson", parse_cjson, print_cjson},
                   {"rapidjson", parse_rapidjson, print_rapidjson}};
  const auto name = [](const char* op, const char* library, const Input& input) {
    return std::string(op) + "/" + library + "/" + input.name;
  };
  for (const char* op : {"parse", "parse_release", "print"}) {
    for (const auto& library : libraries) {
      for (const Input& input : inputs) {
        const std::string op_name = name(op, library.library, input);
        if (std::string(op) == "print") {
          benchmark::RegisterBenchmark(op_name.c_str(), library.print, input);
        } else {
          benchmark::RegisterBenchmark(op_name.c_str(), library.parse, input,
                                       std::string(op) == "parse_release");
        }
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
