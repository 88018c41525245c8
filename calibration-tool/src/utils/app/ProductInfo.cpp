/*
 * Builds the product record from the application constants, by value or into a caller's record.
 */
#include "utils/app/ProductInfo.h"

#include "utils/app/AppConstants.h"

ProductInfo getProductInfo()
{
    return {appconstants::productIdentifier, appconstants::productVersion};
}

void getProductInfo(ProductInfo* info)
{
    if (info != nullptr)
        *info = getProductInfo();
}
