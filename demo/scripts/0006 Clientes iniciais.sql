INSERT INTO CLIENTE (ID, NOME) VALUES (1, 'Padaria São João');
INSERT INTO CLIENTE (ID, NOME) VALUES (2, 'Mercado Açaí; Filial');
/* comentário ; com ponto e vírgula */
COMMIT;
