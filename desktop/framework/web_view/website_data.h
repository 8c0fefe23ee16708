// Kinds of what pages leave behind in the web views' persistent data store, besides their
// cookies and storage.
#pragma once

namespace framework {

enum class WebsiteData {
    ServiceWorkers,  // registrations: a worker answers its scope's requests in the pages' place
    CacheStorage,    // the caches a worker fills through the Cache API to answer from
    HttpCache,       // responses kept on disk by their HTTP caching headers
};

}  // namespace framework
