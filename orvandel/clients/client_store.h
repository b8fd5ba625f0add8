#pragma once
// Where the registry keeps its clients between runs. The registry owns the records in memory
// and writes every change through to one of these; the server's implementation is the data
// cache's cs_client_info table (DbClientStore), tests plug a store of their own.
// The registry calls it with its lock held, from whatever thread changed the record.
#include <cstdint>
#include <vector>

#include "clients/client_info.h"

namespace cs {

class ClientStore {
public:
    virtual ~ClientStore() = default;

    // Appends every stored client. false when the store cannot be read (an empty store is true).
    // Fields the store does not keep come back 0.
    virtual bool load_all(std::vector<ClientInfo>& out) = 0;
    // Stores a client whose address is new.
    virtual bool insert(const ClientInfo& record) = 0;
    // Rewrites the stored client of the record's address.
    virtual bool update(const ClientInfo& record) = 0;
    // Removes the stored client of that address.
    virtual bool remove(uint32_t client_ip) = 0;
    // Stores several clients at once: those of new addresses inserted, the others rewritten.
    // A store that can keeps it whole (all rows or none); this one stops at the first failure.
    virtual bool store_all(const std::vector<const ClientInfo*>& inserts,
                           const std::vector<const ClientInfo*>& updates) {
        for (const ClientInfo* record : inserts) {
            if (!insert(*record)) return false;
        }
        for (const ClientInfo* record : updates) {
            if (!update(*record)) return false;
        }
        return true;
    }
    // Changes several rows at once: the rows of the `removed` addresses deleted, then as store_all.
    // A store that can keeps it whole (all rows or none); this one stops at the first failure.
    virtual bool store_changes(const std::vector<uint32_t>& removed, const std::vector<const ClientInfo*>& inserts,
                               const std::vector<const ClientInfo*>& updates) {
        for (uint32_t client_ip : removed) {
            if (!remove(client_ip)) return false;
        }
        return store_all(inserts, updates);
    }
};

}  // namespace cs
