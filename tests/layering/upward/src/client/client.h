// The client header that the store header above includes; it includes nothing itself.
