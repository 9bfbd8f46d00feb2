#pragma once
/// The batch routes: POST "/api/batch" (multipart `ref_image`, one `sample_image` part per piece,
/// `settings`, `region_data`) starts a batch and answers 202 with its id; GET "/api/batch/<id>"
/// answers its progress and the rows done so far; DELETE "/api/batch/<id>" cancels the pieces
/// not yet started; GET "/api/batch/<id>/csv" and "/api/batch/<id>/summary" serve its files.
namespace httplib {
class Server;
}

namespace tintora::service {

/// Adds the batch routes to `server`.
void register_batch_routes(httplib::Server& server);

/// Cancels every running batch and waits for its thread (at shutdown, after set_stopping):
/// the pieces stop at their next stage and a batch cut short leaves no folder behind.
void stop_batches();

}  // namespace tintora::service
