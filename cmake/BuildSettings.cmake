# Values the build fixes for the product; tests override them at run time.
set(QEXA_DEFAULT_RENDEZVOUS_SERVER "rendezvous.invalid" CACHE STRING
    "Built-in default rendezvous host (no port)")
set(QEXA_RENDEZVOUS_SERVER_KEY "cGBJEi4Y8AtKshZOINgxkyQ1xFYgCClhO4p/vMA2+iU=" CACHE STRING
    "Built-in public key of the rendezvous server (Base64 of 32 bytes)")
set(QEXA_CUSTOM_CLIENT_PUBLIC_KEY "pT5togkNp/+75WXNi0ZN3SFGH5Wif60sgMHzJXTGcVY=" CACHE STRING
    "Ed25519 public key (Base64 of 32 bytes) that verifies custom.txt")
set(QEXA_FINGERPRINT_KEY "5a3c91e70b4d28f6c3719e02b865d41f" CACHE STRING
    "AES-128 key of the machine fingerprint (32 hexadecimal digits)")
set(QEXA_PRODUCT_WEBSITE "https://qexa.invalid" CACHE STRING
    "Web site the app's \"powered by\" line opens (set it for a release)")
# The release-signing key that verifies update metadata. None by default:
# the updater then trusts no release and updates are off. The throwaway test
# key (its private half is in the tests) reaches only the tests' own
# programs; a release build (-DQEXA_RELEASE=ON) must set the real key.
set(QEXA_TEST_UPDATE_PUBLIC_KEY "jTRQtCr1quiXSg9rmpFBCuD+3vMBVC2NcE8HkXcrNqc=")
set(QEXA_UPDATE_PUBLIC_KEY "" CACHE STRING
    "Ed25519 public key (Base64 of 32 bytes) that verifies update metadata; empty: updates are off")
option(QEXA_RELEASE "Configure a release build" OFF)
if(QEXA_RELEASE AND (QEXA_UPDATE_PUBLIC_KEY STREQUAL "" OR QEXA_UPDATE_PUBLIC_KEY STREQUAL QEXA_TEST_UPDATE_PUBLIC_KEY))
  message(FATAL_ERROR "QEXA_UPDATE_PUBLIC_KEY is unset or the test key: set the release-signing key for a release build")
endif()
# Anyone could sign an update that the tests' key verifies.
if(QEXA_UPDATE_PUBLIC_KEY STREQUAL QEXA_TEST_UPDATE_PUBLIC_KEY)
  message(FATAL_ERROR "QEXA_UPDATE_PUBLIC_KEY is the tests' throwaway key: the build would trust a key whose "
                      "private half is public (it is in the tests). Leave it empty (updates are off) or set the "
                      "release-signing key.")
endif()
string(LENGTH "${QEXA_UPDATE_PUBLIC_KEY}" update_key_length)
if(NOT QEXA_UPDATE_PUBLIC_KEY STREQUAL "" AND
   (NOT update_key_length EQUAL 44 OR NOT QEXA_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=$"))
  message(FATAL_ERROR "QEXA_UPDATE_PUBLIC_KEY is not the Base64 of 32 bytes")
endif()
set(QEXA_DOWNLOAD_PAGE_URL "https://qexa.invalid/download" CACHE STRING
    "The product's download page, opened from the home page's new-version card")
set(QEXA_RELEASE_NOTES_URL "https://qexa.invalid/releases/" CACHE STRING
    "The release-notes address; the new version is appended to it")
set(QEXA_LICENSE_URL "https://qexa.invalid/privacy" CACHE STRING
    "The privacy and licence page of the install page (opened only when http or https)")
set(QEXA_SERVER_PRICING_URL "https://qexa.invalid/pricing" CACHE STRING
    "The maker's page about running an own server, opened from the status line (http or https)")
