/*
 * Empties one store's documents and maps, leaving its folder and load flags unchanged.
 */
#include "pnpidx/PNPInfoContextEx.h"

namespace pnpidx {

PNPInfoContextEx::~PNPInfoContextEx() { reset(); }

void PNPInfoContextEx::reset() {
    first_document.reset();
    second_document.reset();
    first_index.clear();
    second_index.clear();
}

}  // namespace pnpidx
