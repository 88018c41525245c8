#pragma once

#include <juce_core/juce_core.h>

/** Identifies the product in the filter-set XML document and in requests to the remote DSP service. */
struct ProductInfo
{
    juce::String productIdentifier;
    juce::String version;
};

/** Returns the product information, built afresh on each call. Any thread. */
ProductInfo getProductInfo();

/** Fills the given record (the form the DSP jobs use); a null pointer is ignored. Any thread. */
void getProductInfo(ProductInfo* info);
