// The catalogue routes: see catalog_endpoints.h.
#include "catalog_endpoints.h"

#include "catalogue.h"
#include "paged_answer.h"
#include "router.h"

namespace crateway::devservice {

// Answers catalogue requests from data that is already in memory: a handler looks entries up by
// the number in the path or by the query text, and turns them into JSON through the Catalogue.
// Single objects go out directly or as a 404, lists go through answer_paged as a count and a
// function that makes item i. The handlers hold the catalogue by reference, so it must outlive the
// router.
void add_catalog_routes(Router& router, const Catalogue& catalogue) {
  router.add("GET", "/v4/catalog/search/", Access::bearer,
             [&catalogue](Exchange& exchange, const std::vector<int64_t>&) {
               const std::vector<const CatalogTrack*> found = catalogue.search(exchange.param("q"));
               // The item function holds found by reference, so it may run only until this handler
               // returns.
               answer_paged(exchange, found.size(),
                            [&](size_t i) { return catalogue.track_json(*found[i]); });
             });
  router.add("GET", "/v4/catalog/tracks/{}/", Access::bearer,
             [&catalogue](Exchange& exchange, const std::vector<int64_t>& numbers) {
               const CatalogTrack* track = catalogue.track(numbers[0]);
               // A well-formed number can still name no track, so the pointer is tested before
               // track_json dereferences it.
               if (track == nullptr) {
                 exchange.answer_detail(404, "Not found.");
                 return;
               }
               exchange.answer_json(200, catalogue.track_json(*track).get());
             });
  router.add("GET", "/v4/catalog/releases/{}/", Access::bearer,
             [&catalogue](Exchange& exchange, const std::vector<int64_t>& numbers) {
               const CatalogRelease* release = catalogue.release(numbers[0]);
               if (release == nullptr) {
                 exchange.answer_detail(404, "Not found.");
                 return;
               }
               exchange.answer_json(200, catalogue.release_json(*release).get());
             });
  router.add("GET", "/v4/catalog/releases/{}/tracks/", Access::bearer,
             [&catalogue](Exchange& exchange, const std::vector<int64_t>& numbers) {
               const CatalogRelease* release = catalogue.release(numbers[0]);
               if (release == nullptr) {
                 exchange.answer_detail(404, "Not found.");
                 return;
               }
               answer_paged(exchange, release->track_ids.size(), [&](size_t i) {
                 // Dereferenced without a null test because add_track stores a track under each id
                 // that it appends to a release.
                 return catalogue.track_json(*catalogue.track(release->track_ids[i]));
               });
             });
  router.add("GET", "/v4/catalog/genres/", Access::bearer,
             [&catalogue](Exchange& exchange, const std::vector<int64_t>&) {
               answer_paged(exchange, catalogue.genres().size(),
                            [&](size_t i) { return Catalogue::genre_json(catalogue.genres()[i]); });
             });
}

}  // namespace crateway::devservice
