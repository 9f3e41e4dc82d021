/*
 * Empties the per-frame arrays together, on request and at destruction; screen fields and the
 * global color table stay untouched.
 */
#include "decode/gifPartDefenitions.h"

gifPartDefenitions::~gifPartDefenitions() {
    releaseFrames();
}

void gifPartDefenitions::releaseFrames() {
    // Clearing destroys the entries but keeps each vector's capacity for later appends.
    rawGraphicControls.clear();
    graphicControls.clear();
    rawImageDescriptors.clear();
    imageDescriptors.clear();
    localColorTables.clear();
    lzwMinimumCodeSizes.clear();
    compressedData.clear();
    compressedSizes.clear();
    decodedRasters.clear();
    decodedSizes.clear();
}
