// Builds a representative catalogue search answer (one page of 100 tracks, as the service
// sends it) for the JSON benchmark. Deterministic: the same text on every run.
#ifndef CRATEWAY_BENCH_JSON_SEARCH_ANSWER_GENERATOR_H
#define CRATEWAY_BENCH_JSON_SEARCH_ANSWER_GENERATOR_H

#include <string>

namespace crateway::bench {

// The first page ("1/3") of a 300-result search, with `tracks` track objects in "results".
std::string make_search_answer(int tracks);

}  // namespace crateway::bench

#endif  // CRATEWAY_BENCH_JSON_SEARCH_ANSWER_GENERATOR_H
