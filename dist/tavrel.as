; tavrel.as - MD5 and SHA digest functions for HSP3 (tavrel.dll)
;
; Include this file, then call a function with a variable and a byte count:
;     s = "abc" : mes sha256(s, strlen(s))
; Each returns the digest of the variable's first n bytes as lowercase hex:
;     md5     MD5 (RFC 1321)          32 characters
;     sha1    SHA-1 (FIPS 180-4)      40 characters
;     sha224  SHA-224 (FIPS 180-4)    56 characters
;     sha256  SHA-256 (FIPS 180-4)    64 characters
;     sha384  SHA-384 (FIPS 180-4)    96 characters
;     sha512  SHA-512 (FIPS 180-4)   128 characters
; The numbers after the keywords are tavrel.dll's function identifiers:
; keep this file together with the tavrel.dll it came with.

#regcmd "_hsp3cmdinit@4","tavrel.dll"
#cmd md5 $00
#cmd sha1 $08
#cmd sha256 $0C
#cmd sha224 $0D
#cmd sha512 $0E
#cmd sha384 $0F
