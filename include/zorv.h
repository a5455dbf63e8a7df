/* ZORV C interface.
 *
 * Objects come from zorv_<thing>_new and are released by zorv_<thing>_free
 * (NULL is ignored). Text in is NUL-terminated UTF-8; text out is a new string
 * owned by the caller and released with zorv_string_free. A failure is a NULL
 * result, never an error code. */
#ifndef ZORV_H
#define ZORV_H

#ifdef __cplusplus
extern "C" {
#endif

/* The library version, "0.1.8-beta.3", as a new string. */
char* zorv_version(void);

/* Releases a string returned by this library; NULL is ignored. */
void zorv_string_free(char* s);

#ifdef __cplusplus
}
#endif

#endif /* ZORV_H */
