select $VA$, b from t where a $VB$ -- note
/* block */ and c = 'x'